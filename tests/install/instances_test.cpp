/*
 * Tests for listing, validating, renaming, deleting and claiming the instances under a game root.
 * Each test builds a throwaway root in a TempDir with version documents and game folders, calls
 * the install functions, and checks both the result and what is left on disk. Claims tie an
 * instance to the object that use_instance, change_instance or claim_new_instance returns, and
 * they end when that object goes out of scope; the braced blocks below depend on this. Error
 * messages are compared word for word, so any change to their wording must be made here as well.
 */
#include "install/instances.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "install/commands.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "support/env.hpp"
#include "support/held_lock.hpp"
#include "support/temp_dir.hpp"
#include "util/paths.hpp"
#include "util/staging.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Instances, NameRule) {
    // Leading and trailing spaces, a leading dot and an inner ideographic space are all allowed,
    // so the rule judges the trimmed name and not each character position.
    for (const char* ok : {"A", " B ", "1.20.1", "a.b", "名字", "x y", "Fabric 1.20.1", ".hidden", "a\u3000b"})
        EXPECT_TRUE(validate_instance_name(ok)) << ok;
    // The message says which rule the name broke.
    const std::string all = "（/ \\ : * ? \" < > | 都不能用）";
    // The messages show the order of checks. "\t.\n" reports control characters and not dots only,
    // and "../x" reports "/" and not "..". "..." reports ".." and not dots only. U+3000 and U+00A0
    // count as blank, and U+0085 counts as a control character.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "名称不能为空"}, {"   ", "名称不能为空"}, {"\u3000", "名称不能为空"}, {"\u3000\u3000", "名称不能为空"},
        {"\u00a0", "名称不能为空"},
        {".", "不能只由点和空白组成"}, {". .", "不能只由点和空白组成"}, {" . ", "不能只由点和空白组成"},
        {"\t.\n", "不能含有控制字符"}, {".\u3000.", "不能只由点和空白组成"},
        {"..", "不能含有「..」"}, {"...", "不能含有「..」"}, {"a..b", "不能含有「..」"},
        {"a/b", "不能含有字符「/」" + all}, {"a\\b", "不能含有字符「\\」" + all}, {"a:b", "不能含有字符「:」" + all},
        {"a*", "不能含有字符「*」" + all}, {"a?", "不能含有字符「?」" + all}, {"a\"", "不能含有字符「\"」" + all},
        {"a<", "不能含有字符「<」" + all}, {"a>", "不能含有字符「>」" + all}, {"a|", "不能含有字符「|」" + all},
        {"../x", "不能含有字符「/」" + all},
        {std::string("\0", 1), "不能含有控制字符"}, {std::string("a\0b", 3), "不能含有控制字符"}, {"a\nb", "不能含有控制字符"},
        {"a\x7f", "不能含有控制字符"}, {"a\u0085", "不能含有控制字符"},
        {"a\u202Ab", "不能含有改变文字方向的控制字符"}, {"\u202Etxt.exe", "不能含有改变文字方向的控制字符"},
        {"a\u2066b", "不能含有改变文字方向的控制字符"}, {"a\u2069", "不能含有改变文字方向的控制字符"},
    };
    // Every rejection carries the shared prefix "实例名称不合法：" followed by the reason for that case.
    for (const auto& [name, why] : bad) {
        auto r = validate_instance_name(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message, "实例名称不合法：" + why) << name;
    }
}

TEST(Instances, DetectLoader) {
    // Each case holds the raw document text, the loader name it should report and the loader
    // version.
    struct Case {
        const char* doc;
        const char* loader;
        const char* version;
    };
    // The loader comes from library coordinates in group:artifact:version form, or from a
    // --fml.*Version game argument. A classifier such as ":universal" is dropped from the version.
    // Bare "forge" without a version counts as Vanilla, but bare "fmlloader" counts as Forge with
    // an empty version. A flag with no string after it, malformed shapes and a top-level array all
    // give Vanilla instead of throwing.
    const Case cases[] = {
        {R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"net.fabricmc:fabric-loader:0.15.11"}]})", "Fabric",
         "0.15.11"},
        {R"({"libraries":[{"name":"org.quiltmc:quilt-loader:0.26.0"}]})", "Quilt", "0.26.0"},
        {R"({"libraries":[{"name":"net.neoforged:neoforge:20.4.80:universal"}]})", "NeoForge", "20.4.80"},
        {R"({"libraries":[{"name":"net.neoforged.fancymodloader:loader:2.0.7"}]})", "NeoForge", "2.0.7"},
        {R"({"libraries":[{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860"}]})", "Forge", "1.12.2-14.23.5.2860"},
        {R"({"libraries":[{"name":"net.minecraftforge:fmlloader:1.20.1-47.2.0"}]})", "Forge", "1.20.1-47.2.0"},
        {R"({"libraries":[{"name":"net.minecraftforge:forge"}]})", "Vanilla", ""},
        {R"({"libraries":[{"name":"net.minecraftforge:fmlloader"}]})", "Forge", ""},
        {R"({"libraries":[{"name":"net.minecraftforge:forge:47.1"},{"name":"net.fabricmc:fabric-loader:1"}]})", "Forge",
         "47.1"},
        {R"({"arguments":{"game":["--fml.forgeVersion","47.2.0"]}})", "Forge", "47.2.0"},
        {R"({"arguments":{"game":["--launchTarget",{"rules":[]},"--fml.neoForgeVersion",7,"20.4.1"]}})", "NeoForge",
         "20.4.1"},
        {R"({"arguments":{"game":["--fml.forgeVersion"]}})", "Vanilla", ""},
        {R"({"libraries":[5,{"name":7}],"arguments":"x"})", "Vanilla", ""},
        {R"([])", "Vanilla", ""},
    };
    // When Forge and Fabric libraries appear together, Forge is expected; the arguments case with
    // 7 shows that a non-string entry after the flag is skipped.
    for (const auto& c : cases) {
        const auto got = detect_loader(json::parse(c.doc));
        EXPECT_EQ(got.loader, c.loader) << c.doc;
        EXPECT_EQ(got.version, c.version) << c.doc;
    }
}

// Backdates a file against the filesystem clock so that the listing order can be fixed: for
// example, 2000 makes a file look 2000 seconds old.
void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(Instances, ListsNewestFirstWithLoaderAndCounts) {
    TempDir root;
    // Plain vanilla: game_version comes from its own id, and the Vanilla mod count comes from the
    // root's mods folder under "auto".
    root.write("versions/1.20.1/1.20.1.json", R"({"id":"1.20.1","type":"release"})");
    root.write("versions/fab/fab.json",
               R"({"inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.11"}]})");
    root.write("versions/forge/forge.json",
               R"({"clientVersion":"1.20.1","type":"snapshot","arguments":{"game":["--fml.forgeVersion","47.2.0"]}})");
    // These entries must not list: "nodoc" has no document named after its folder, "broken" does
    // not parse, and "loose.json" is not inside a folder. That is why exactly three instances are
    // expected.
    root.write("versions/nodoc/other.json", "{}");
    root.write("versions/broken/broken.json", "{");
    root.write("versions/loose.json", "{}");

    // fab: content in its own folder, so "auto" isolates it.
    for (const char* f : {"mods/a.jar", "mods/b.jar.disabled", "mods/C.JAR", "mods/notes.txt", "resourcepacks/p.zip",
                          "shaderpacks/s.ZIP", "screenshots/a.png", "screenshots/B.PNG", "screenshots/c.jpg",
                          "saves/w1/level.dat", "saves/w2/level.dat", "saves/file"})
        root.write(std::string("versions/fab/") + f, "");
    // Folders named like content files check that only regular files count as mods and
    // screenshots, while a folder under resourcepacks counts as a pack.
    for (const char* d : {"mods/x.jar", "resourcepacks/folder", "screenshots/d.png"})
        root.mkdir(std::string("versions/fab/") + d);
    // The root's own game folders, used by the others under "auto" and by everyone under "shared".
    root.write("mods/root.jar", "");
    // The instances without their own content read these root folders, so 1.20.1 ends up with
    // mod_count 1.
    root.write("saves/w/level.dat", "");

    // Documents aged 3000, 2000 and 1000 seconds, together with a fresh .lastplayed for 1.20.1,
    // give the order 1.20.1, forge, fab.
    set_mtime(root / "versions/1.20.1/1.20.1.json", 3000);
    set_mtime(root / "versions/fab/fab.json", 2000);
    set_mtime(root / "versions/forge/forge.json", 1000);
    root.write("versions/1.20.1/.lastplayed", "");  // played just now

    auto listed = list_instances(root.path().string(), std::nullopt);
    ASSERT_TRUE(listed);
    // Three are listed, not six; the excluded entries are explained above.
    ASSERT_EQ(listed->size(), 3u);
    const json got = *listed;
    EXPECT_EQ(got[0]["id"], "1.20.1");
    EXPECT_EQ(got[0]["game_version"], "1.20.1");
    EXPECT_EQ(got[0]["loader"], "Vanilla");
    EXPECT_EQ(got[0]["loader_version"], "");
    EXPECT_EQ(got[0]["mod_count"], 1);
    EXPECT_EQ(got[1]["id"], "forge");
    // Forge has no inheritsFrom, so its game version comes from clientVersion; its version_type
    // comes from "type".
    EXPECT_EQ(got[1]["game_version"], "1.20.1");
    EXPECT_EQ(got[1]["loader"], "Forge");
    EXPECT_EQ(got[1]["loader_version"], "47.2.0");
    EXPECT_EQ(got[1]["version_type"], "snapshot");
    // Fab's modified value is read back from the result because it depends on the clock. The
    // counts trace as follows: mods 3 (a.jar, b.jar.disabled, C.JAR, but not notes.txt or the
    // x.jar folder), saves 2 (w1 and w2 but not the loose file), packs 3 (p.zip, s.ZIP, the
    // folder), shots 2 (a.png, B.PNG, not c.jpg or the d.png folder). version_type falls back to
    // "release".
    EXPECT_EQ(got[2], json::parse(R"({"id":"fab","game_version":"1.20.1","loader":"Fabric","loader_version":"0.15.11",
        "version_type":"release","modified":)" + std::to_string((*listed)[2].modified) + R"(,
        "mod_count":3,"save_count":2,"pack_count":3,"shot_count":2})"));
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // The five second tolerance absorbs the time between writing the files and listing them.
    EXPECT_NEAR(static_cast<double>((*listed)[0].modified), static_cast<double>(now), 5.0);
    EXPECT_NEAR(static_cast<double>((*listed)[2].modified), static_cast<double>(now - 2000), 5.0);

    // Under "shared" every instance counts the root's mods, so even fab reports 1 instead of its
    // own 3.
    auto shared = list_instances(root.path().string(), "shared");
    ASSERT_TRUE(shared);
    for (const auto& i : *shared) EXPECT_EQ(i.mod_count, 1u) << i.id;

    TempDir empty;
    // A folder with no versions folder lists as empty here, but delete and rename refuse the same
    // folder further down.
    EXPECT_TRUE(list_instances(empty.path().string(), std::nullopt)->empty());
}

// A folder that can never be a game root is refused with the reason instead of listing as
// empty (the settings page keeps a root only once it lists); nothing is read or moved there.
TEST(Instances, ListRefusesFoldersThatCannotBeARoot) {
    TempDir home;
    home.write("versions/A/A.json", R"({"id":"A"})");
    test::ScopedEnv env;
    // HOME is pointed at the temp folder so that the home folder and its parent can be refused
    // without touching the real ones.
    env.set("HOME", home.path().string());
    const std::string inside = (home.path() / "games").string();
    // The filesystem root, the home folder and the folder above it are refused even though the
    // home folder holds an instance.
    for (const std::string& refused : {std::string("/"), home.path().string(), home.path().parent_path().string()}) {
        auto listed = list_instances(refused, std::nullopt);
        ASSERT_FALSE(listed) << refused;
        EXPECT_EQ(listed.error().message, "不能把此文件夹用作游戏目录：" + refused);
    }
    // An empty root has a message of its own, without the folder suffix.
    EXPECT_EQ(list_instances(std::string(), std::nullopt).error().message, "游戏目录不能为空");
    // A folder below the home folder is a root, listed even before it exists.
    auto below = list_instances(inside, std::nullopt);
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_TRUE(below->empty());
}

// A folder that cannot hold a game is refused where it is chosen, with the reason, instead of
// listing as empty and failing at the first install.
TEST(Instances, ListRefusesFoldersThatCannotHoldAGame) {
    // Each case is refused with the folder and the reason in parentheses, and with
    // ErrorKind::refused.
    TempDir dir;
    dir.write("file.txt", "x");
    const std::string file = (dir.path() / "file.txt").string();
    struct Case {
        std::string root, why;
    };
    std::vector<Case> cases = {
        {file, "这是一个文件，不是文件夹"},
        {file + "/games", "路径中的「file.txt」是一个文件，不是文件夹"},
        {"/proc/quarn-games", "这是系统的虚拟文件夹，不能保存游戏文件"},
    };
    // Permissions bind everyone but the superuser.
    if (::geteuid() != 0) {
        // An owner-read-and-exec folder blocks the creation of "games" below it, so the root
        // cannot be written.
        fs::create_directory(dir.path() / "locked");
        fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({(dir.path() / "locked/games").string(), "无法写入（没有权限）"});
    }
    for (const auto& c : cases) {
        auto listed = list_instances(c.root, std::nullopt);
        ASSERT_FALSE(listed) << c.root;
        EXPECT_EQ(listed.error().message, "不能把此文件夹用作游戏目录：" + c.root + "（" + c.why + "）");
        EXPECT_EQ(listed.error().kind, ErrorKind::refused);
    }
    // The non-throwing overload is used because "locked" is never made when the test runs as the
    // superuser.
    std::error_code ec;  // so that the folder can be removed
    fs::permissions(dir.path() / "locked", fs::perms::owner_all, fs::perm_options::replace, ec);
}

TEST(Instances, Rename) {
    TempDir root;
    // The renamed document keeps inheritsFrom and jar, gets the new id and is rewritten with
    // two-space indentation.
    root.write("versions/A/A.json", R"({"id":"A","inheritsFrom":"1.20.1","jar":"1.20.1"})");
    root.write("versions/A/A.jar", "jar");
    root.write("versions/A/natives/x.so", "");
    root.write("versions/Taken/Taken.json", "{}");
    // A document that is not an object is copied byte for byte, since it has no id to rewrite.
    root.write("versions/List/List.json", "[1]");
    // Left by a writer of the document that was killed: under the new name nothing else would
    // ever take it.
    root.write("versions/A/A.json.0123456789ab.part", R"({"id":"A")");

    // Renaming to the same name succeeds and changes nothing.
    EXPECT_TRUE(rename_instance(root.path().string(), "A", "A"));
    // The new name is trimmed, so " B " becomes folder B with B.json and B.jar.
    ASSERT_TRUE(rename_instance(root.path().string(), "A", "  B "));
    EXPECT_FALSE(fs::exists(root / "versions/A"));
    EXPECT_FALSE(fs::exists(root / "versions/B/A.json.0123456789ab.part"));
    EXPECT_EQ(test::read_text(root / "versions/B/B.json"),
              "{\n  \"id\": \"B\",\n  \"inheritsFrom\": \"1.20.1\",\n  \"jar\": \"1.20.1\"\n}");
    EXPECT_TRUE(fs::exists(root / "versions/B/B.jar"));
    EXPECT_TRUE(fs::exists(root / "versions/B/natives/x.so"));

    ASSERT_TRUE(rename_instance(root.path().string(), "List", "L2"));
    EXPECT_EQ(test::read_text(root / "versions/L2/L2.json"), "[1]");

    struct Case {
        const char* old_id;
        const char* new_id;
        const char* message;
    };
    // The new name is trimmed before the existing-name check, and the old name is validated as
    // strictly as the new one; a missing old instance reports that the file does not exist.
    const Case failures[] = {
        {"B", "Taken", "名称「Taken」已存在"},
        {"B", " Taken ", "名称「Taken」已存在"},
        {"B", "a?b", "实例名称不合法：不能含有字符「?」（/ \\ : * ? \" < > | 都不能用）"},
        {"B", "x..y", "实例名称不合法：不能含有「..」"},
        {"B", " . ", "实例名称不合法：不能只由点和空白组成"},
        {"../B", "C", "实例名称不合法：不能含有字符「/」（/ \\ : * ? \" < > | 都不能用）"},
        {"Gone", "C", "重命名失败（游戏是否在运行？）: 文件或文件夹不存在"},
    };
    for (const auto& c : failures) {
        auto r = rename_instance(root.path().string(), c.old_id, c.new_id);
        ASSERT_FALSE(r) << c.new_id;
        EXPECT_EQ(r.error().message, c.message);
    }
    // None of the failed renames may disturb B or Taken.
    EXPECT_TRUE(fs::exists(root / "versions/B/B.json"));
    EXPECT_TRUE(fs::exists(root / "versions/Taken/Taken.json"));
}

// A rename whose jar or document cannot take the new name is undone and says so: the answer
// never calls an instance renamed that still holds files under its old name.
TEST(Instances, ARenameThatCannotFinishKeepsTheOldName) {
    // A folder sitting where B.jar or B.json would go makes the rename of that file fail partway
    // through.
    const std::pair<const char*, std::string> blocked[] = {
        {"versions/A/B.jar/x", "重命名失败：游戏 jar 无法改名（这是一个文件夹，不是文件）"},
        {"versions/A/B.json/x", "重命名失败：版本文件无法改名（这是一个文件夹，不是文件）"},
    };
    for (const auto& [in_the_way, message] : blocked) {
        TempDir root;
        root.write("versions/A/A.json", R"({"id":"A"})");
        root.write("versions/A/A.jar", "jar");
        root.write(in_the_way, "");
        auto r = rename_instance(root.path().string(), "A", "B");
        ASSERT_FALSE(r) << in_the_way;
        // The rename is rolled back, and "，已恢复原名" is appended to the reason for that file.
        EXPECT_EQ(r.error().message, message + "，已恢复原名");
        EXPECT_FALSE(fs::exists(root / "versions/B")) << in_the_way;
        EXPECT_EQ(test::read_text(root / "versions/A/A.json"), R"({"id":"A"})");
        EXPECT_EQ(test::read_text(root / "versions/A/A.jar"), "jar");
    }
}

TEST(Instances, Delete) {
    TempDir root;
    root.write("versions/A/A.json", "{}");
    root.write("versions/A/natives/x.so", "");
    root.write("versions/B/B.json", "{}");
    root.write("libraries/lib.jar", "");

    // Both slash kinds, dots, blanks and empty names are rejected by name validation before
    // anything on disk is touched.
    for (const char* bad : {"..", ".", "", " ", ". .", "../versions", "B/..", "a/b", "A\\.."}) {
        auto r = delete_instance(root.path().string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.starts_with("实例名称不合法：")) << r.error().message;
    }
    ASSERT_TRUE(delete_instance(root.path().string(), "A"));
    EXPECT_FALSE(fs::exists(root / "versions/A"));
    EXPECT_TRUE(fs::exists(root / "versions/B/B.json"));
    // Only the named instance folder goes; its sibling and the shared libraries stay.
    EXPECT_TRUE(fs::exists(root / "libraries/lib.jar"));

    auto gone = delete_instance(root.path().string(), "A");
    ASSERT_FALSE(gone);
    // A second delete of the same name fails with the not-found message and does not silently
    // succeed.
    EXPECT_EQ(gone.error().message, "删除失败（游戏是否仍在运行？）: 文件或文件夹不存在");
}

TEST(Instances, WhatIsListedCanBeDeletedAndRenamed) {
    TempDir sandbox;
    const fs::path root = sandbox / "root", outside = sandbox / "outside";
    const std::string doc = R"({"id":"x","libraries":[]})";
    sandbox.write("root/versions/ok/ok.json", doc);
    // A name that fails the instance-name rule (possible on this system, not on others).
    sandbox.write("root/versions/a:b/a:b.json", doc);
    // An instance folder the player keeps outside the root behind a link, and one linked inside it.
    sandbox.write("outside/far/far.json", doc);
    sandbox.write("outside/far/mods/m.jar", "jar");
    // "far" is a link leading outside the root, and "near" is a link to ok's folder, so near.json
    // is actually written into ok's folder.
    fs::create_directory_symlink(outside / "far", root / "versions/far");
    fs::create_directory_symlink(root / "versions/ok", root / "versions/near");
    sandbox.write("root/versions/near/near.json", doc);
    // An instance whose mods folder is shared with others through a link.
    sandbox.write("root/versions/shares/shares.json", doc);
    sandbox.write("shared/mods/s.jar", "jar");
    // The mods of "shares" are a link to a folder outside the instances, and its jar is still
    // counted.
    fs::create_directory_symlink(sandbox / "shared/mods", root / "versions/shares/mods");

    auto listed = list_instances(root.string(), std::nullopt);
    ASSERT_TRUE(listed);
    std::map<std::string, std::uint64_t> mods;
    for (const auto& i : *listed) mods[i.id] = i.mod_count;
    // "a:b" is missing from the list because its name fails validation, and both near and ok
    // report 0 mods.
    EXPECT_EQ(mods, (std::map<std::string, std::uint64_t>{{"ok", 0}, {"near", 0}, {"far", 1}, {"shares", 1}}));
    for (const auto& [id, n] : mods) {
        // Renaming each instance away and back moves the link itself, which is why "far" is still
        // a link afterwards and its target document still exists.
        EXPECT_TRUE(rename_instance(root.string(), id, id + "2")) << id;
        EXPECT_TRUE(rename_instance(root.string(), id + "2", id)) << id;
    }
    EXPECT_TRUE(fs::is_symlink(root / "versions/far"));
    EXPECT_TRUE(fs::is_regular_file(outside / "far/far.json"));

    // What is not listed cannot be deleted or renamed either.
    EXPECT_EQ(delete_instance(root.string(), "a:b").error().message, "实例名称不合法：不能含有字符「:」（/ \\ : * ? \" < > | 都不能用）");
    EXPECT_EQ(rename_instance(root.string(), "a:b", "c").error().message, "实例名称不合法：不能含有字符「:」（/ \\ : * ? \" < > | 都不能用）");
    EXPECT_TRUE(fs::exists(root / "versions/a:b/a:b.json"));

    // A link goes alone, wherever it leads: what it points to stays, and so does a folder an
    // instance shared through a link.
    for (const char* id : {"near", "far", "shares"}) ASSERT_TRUE(delete_instance(root.string(), id)) << id;
    for (const char* id : {"near", "far", "shares"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "versions" / id))) << id;
    EXPECT_TRUE(fs::exists(root / "versions/ok/ok.json"));
    EXPECT_EQ(test::read_text(outside / "far/mods/m.jar"), "jar");
    EXPECT_EQ(test::read_text(sandbox / "shared/mods/s.jar"), "jar");
}

TEST(Instances, DeleteAndRenameNeedAGameRoot) {
    TempDir plain;
    plain.write("A/A.json", "{}");
    plain.write("versions.txt", "");
    // Without a versions folder the root is refused by both calls, and a file named versions.txt
    // does not count.
    for (auto r : {delete_instance(plain.path().string(), "A"), rename_instance(plain.path().string(), "A", "B")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "不是游戏目录（找不到 versions 文件夹）：" + plain.path().string());
    }
    EXPECT_TRUE(fs::exists(plain / "A/A.json"));
}

TEST(Instances, AnInstanceInUseIsNeitherDeletedNorRenamed) {
    TempDir root;
    root.write("versions/A/A.json", "{}");
    const std::string busy = "实例「A」正在安装、补全或运行，请稍后再试";
    {
        auto in_use = use_instance(root.path(), "A");
        ASSERT_TRUE(in_use);
        // Two uses of one instance can be held at the same time.
        auto again = use_instance(root.path(), "A");  // uses go together
        ASSERT_TRUE(again);
        EXPECT_EQ(delete_instance(root.path().string(), "A").error().message, busy);
        EXPECT_EQ(rename_instance(root.path().string(), "A", "B").error().message, busy);
        root.write("versions/C/C.json", "{}");
        // Renaming onto a used name reports the name as taken, not as busy.
        EXPECT_EQ(rename_instance(root.path().string(), "C", "A").error().message, "名称「A」已存在");
    }
    {
        // The root may be named otherwise (a trailing separator, a link): still the same instance.
        auto in_use = use_instance(root.path() / "versions" / "..", "A");
        ASSERT_TRUE(in_use);
        EXPECT_EQ(delete_instance(root.path().string() + "/", "A").error().message, busy);
    }
    {
        // While a change claim is held, a use is refused with its own message.
        auto changing = change_instance(root.path(), "A");
        ASSERT_TRUE(changing);
        EXPECT_EQ(use_instance(root.path(), "A").error().message, "实例「A」正在被删除或重命名");
    }
    // Once the scoped claims are gone, both the rename and the delete go through.
    ASSERT_TRUE(rename_instance(root.path().string(), "A", "B"));
    ASSERT_TRUE(delete_instance(root.path().string(), "B"));
}

TEST(Instances, AClaimThatCannotBeKeptIsRefusedNotDropped) {
    TempDir root;
    root.write("versions/Half/" + std::string(kImportMarker), "");
    root.write("versions/A", "a file where the instance folder belongs");
    // versions/A is a file, so a claim cannot lock it and every call fails with this reason
    // instead of going on unclaimed.
    const std::string why = "无法锁定实例「A」：无法使用 " + (root / "versions/A").string() + "（不是文件夹）";
    EXPECT_EQ(use_instance(root.path(), "A").error().message, why);
    EXPECT_EQ(change_instance(root.path(), "A").error().message, why);
    EXPECT_EQ(use_instance(root.path(), "A").error().kind, ErrorKind::refused);
    EXPECT_EQ(delete_instance(root.path().string(), "A").error().message, why);
    EXPECT_TRUE(fs::is_regular_file(root / "versions/A"));
    // An import whose importer (another process) still holds it stays.
    const test::HeldLock importer(root / "versions/Half", LOCK_SH);
    ASSERT_TRUE(importer.held());
    sweep_stale_imports(open_root(root.path().string(), RootUse::game).value());
    EXPECT_TRUE(fs::exists(root / "versions/Half"));
}

TEST(Instances, ANewInstanceTakesAFreeNameAndListsOnlyWhenFinished) {
    TempDir root;
    root.write("versions/P/P.json", "{}");
    const auto game_root = open_root(root.path().string(), RootUse::game).value();
    // P already exists, so the claim takes "P (2)", and the live claim makes the next one take "P
    // (3)".
    auto first = claim_new_instance(game_root, "P");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->name(), "P (2)");
    // A second claim while the first is alive goes on to the next name; it does not sweep the first.
    auto second = claim_new_instance(game_root, "P");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->name(), "P (3)");
    root.write("versions/P (2)/P (2).json", "{}");
    root.write("versions/P (3)/P (3).json", "{}");
    auto ids = [&] {
        std::set<std::string> out;
        const auto listed = list_instances(root.path().string(), std::nullopt);
        for (const auto& i : listed.value()) out.insert(i.id);
        return out;
    };
    // Even with documents written, folders that still hold the import marker are not listed.
    EXPECT_EQ(ids(), std::set<std::string>{"P"}) << "unfinished imports do not list";
    EXPECT_EQ(delete_instance(root.path().string(), "P (2)").error().message,
              "实例「P (2)」正在安装、补全或运行，请稍后再试");
    // Finishing a claim makes its instance list.
    ASSERT_TRUE(second->finish());
    EXPECT_EQ(ids(), (std::set<std::string>{"P", "P (3)"}));
    { auto dropped = std::move(*first); }  // an import that failed takes its folder with it
    EXPECT_FALSE(fs::exists(root / "versions/P (2)"));
    EXPECT_EQ(claim_new_instance(game_root, "a\u202Eb").error().message, "实例名称不合法：不能含有改变文字方向的控制字符");
}

TEST(Instances, AClaimKilledBeforeItsFolderWasPlacedLeavesNothingThatHoldsTheName) {
    TempDir root;
    // What a claim killed before its rename leaves: a hidden staging folder with the marker in it.
    root.write("versions/.quarn-staging-0123456789ab/" + std::string(kImportMarker), "");
    const auto game_root = open_root(root.path().string(), RootUse::game).value();
    auto claimed = claim_new_instance(game_root, "Q");
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->name(), "Q");
    EXPECT_TRUE(being_imported(root / "versions/Q")) << "the folder appears with its marker";
    EXPECT_FALSE(fs::exists(root / "versions/.quarn-staging-0123456789ab"));
    std::size_t hidden = 0;
    // Counts names that start with a dot, so that no staging folder of the claim itself is left
    // behind.
    for (const auto& e : fs::directory_iterator(root / "versions"))
        hidden += e.path().filename().string().starts_with(".");
    EXPECT_EQ(hidden, 0u) << "the claim's own staging folder was placed, not left beside it";

    // A claim that is still filling its staging folder (marker written, lock held) keeps it
    // through another claim's sweeps.
    auto live = StagingFolder::create(root / "versions");
    ASSERT_TRUE(live) << live.error().message;
    ASSERT_TRUE(write_file_atomic(live->path() / kImportMarker, ""));
    // Q is held by the first claim, so this claim becomes "Q (2)" and must leave the live staging
    // folder alone.
    auto second = claim_new_instance(game_root, "Q");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->name(), "Q (2)");
    EXPECT_TRUE(fs::exists(live->path() / kImportMarker)) << "a live claim's staging folder was swept";
    // The outer result carries any error, and the inner value must be true for R to count as
    // placed.
    auto placed = live->place_as("R");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_TRUE(*placed);
}

}  // namespace
}  // namespace quarn::install
