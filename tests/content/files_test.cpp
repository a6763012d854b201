// An instance's files by kind: listing with metadata and order, switching mods, deleting,
// importing, opening folders; paths from the page never reach outside the root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "content/commands.hpp"
#include "catalog/unicode.hpp"
#include "content/files.hpp"
#include "lib/dispatcher.hpp"
#include "support/env.hpp"
#include "support/file_looks.hpp"
#include "support/pictures.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

// Where listings send their notes.
test::RecordingApp listing_app;

namespace fs = std::filesystem;
using test::make_zip;
using test::TempDir;

// A game root with the instance "demo" whose game directory is its version folder.
struct Instance {
    // Members are initialised in declaration order, so dir must come first: root, game and R are
    // all built from it. R is the root as a string, the form the commands take.
    TempDir dir;
    fs::path root = dir / "root";
    fs::path game = root / "versions/demo";
    std::string R = root.string();
    // Writing demo.json makes versions/demo exist as the instance's folder and game directory
    // before any test writes into it.
    Instance() { dir.write("root/versions/demo/demo.json", R"({"id":"demo"})"); }
    // Lists one kind through the shared listing_app; a failure is recorded as a test failure and
    // read as an empty list, so the caller's size checks also report it.
    std::vector<FileEntry> list(const std::string& kind) const {
        auto r = list_files(listing_app, R, "demo", kind);
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : std::vector<FileEntry>{};
    }
};

// Collects the file names in listing order, so a whole expected list can be compared at once.
std::vector<std::string> names(const std::vector<FileEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.file_name);
    return out;
}

// Folders opened through the desktop double.
struct OpenedFolders {
    // Points QUARN_OPEN_DOUBLE at a file in its own temp dir; each folder opened is expected to
    // add one line ending in a newline there.
    TempDir dir;
    test::ScopedEnv env;
    OpenedFolders() { env.set("QUARN_OPEN_DOUBLE", (dir / "opened").string()); }
    // No file means nothing was opened, which reads as the empty string.
    std::string lines() const { return fs::exists(dir / "opened") ? test::read_text(dir / "opened") : ""; }
};

// Eight files are written and five are expected: c.zip, the doubly disabled jar and notes.JAR are
// left out, so only .jar and a single .jar.disabled in lower case count as mods.
TEST(InstanceFiles, ModsListedByNameWithMetadataAndState) {
    Instance inst;
    make_zip(inst.game / "mods/b-sodium.jar", {{"fabric.mod.json", R"({"id":"sodium","version":"0.5.8"})"}});
    make_zip(inst.game / "mods/sodium-0.5.jar.disabled", {{"a.class", "x"}});
    make_zip(inst.game / "mods/Apple.jar", {{"fabric.mod.json", R"({"name":"apple","description":"Fruit"})"}});
    make_zip(inst.game / "mods/Éclair.jar", {{"fabric.mod.json", R"({"name":"Éclair"})"}});
    make_zip(inst.game / "mods/Zed.jar", {{"fabric.mod.json", R"({"name":"ÉCLAIR"})"}});
    inst.dir.write("root/versions/demo/mods/c.zip", "x");
    inst.dir.write("root/versions/demo/mods/d.jar.disabled.disabled", "x");
    inst.dir.write("root/versions/demo/mods/notes.JAR", "x");

    const auto list = inst.list("mods");
    // Lower-cased names in code-point order; equal keys keep the folder's order among them.
    ASSERT_EQ(list.size(), 5u);
    // Apple.jar is listed by its metadata name "apple" and sorts first; both Éclair jars lower to
    // "éclair", whose U+00E9 sorts after 's', so they come last in an order the test leaves open,
    // and only their lower-cased names are checked.
    EXPECT_EQ(list[0].name, "apple");
    EXPECT_EQ(list[0].description, "Fruit");
    EXPECT_EQ(list[1].name, "sodium");
    EXPECT_EQ(list[1].version, "0.5.8");
    EXPECT_TRUE(list[1].enabled);
    // A disabled jar without metadata is named by its file name with ".jar.disabled" taken off,
    // and has no version or icon.
    EXPECT_EQ(list[2].file_name, "sodium-0.5.jar.disabled");
    EXPECT_EQ(list[2].name, "sodium-0.5");
    EXPECT_FALSE(list[2].enabled);
    EXPECT_EQ(list[2].version, "");
    EXPECT_FALSE(list[2].icon);
    EXPECT_EQ(catalog::unicode_lower(list[3].name), "éclair");
    EXPECT_EQ(catalog::unicode_lower(list[4].name), "éclair");
    EXPECT_GT(list[1].size, 0u);
    // modified is in whole seconds since 1970, so a file written now is well past 1600000000.
    EXPECT_GT(list[1].modified, 1600000000u);

    // The kind must match exactly: another letter case or a leading blank is refused.
    EXPECT_EQ(list_files(listing_app, inst.R, "demo", "Mods").error().message, "未知类型");
    EXPECT_EQ(list_files(listing_app, inst.R, "demo", " mods").error().message, "未知类型");
    EXPECT_TRUE(inst.list("shaderpacks").empty());
}

// Each entry's type, size and time are what the file system says of it (a link followed, a
// time before 1970 as 0, a folder with no size), and the warm listing, whose jars the mods cache
// answers for, is the first one again.
TEST(InstanceFiles, ListingShowsWhatTheFileSystemSays) {
    Instance inst;
    const fs::path mods = inst.game / "mods";
    make_zip(mods / "a.jar", {{"fabric.mod.json", R"({"name":"A","version":"1"})"}});
    make_zip(inst.dir / "elsewhere/b.jar", {{"fabric.mod.json", R"({"name":"B"})"}, {"pad", std::string(3000, 'p')}});
    // The b.jar in mods is a link; its expected size and time are those of the target under
    // elsewhere.
    fs::create_symlink(inst.dir / "elsewhere/b.jar", mods / "b.jar");
    make_zip(mods / "old.jar.disabled", {{"x.class", "x"}});
    // A folder named like a jar is listed as a folder, enabled and with size 0; its time is not
    // checked.
    fs::create_directories(mods / "folder.jar");
    // Turns nanoseconds since 1970 into a file time through file_clock::from_sys, so the times set
    // below are the same instants whatever epoch the file clock uses.
    const auto at = [](std::int64_t ns) {
        return fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
            std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns)))
                .time_since_epoch()));
    };
    // 1'700'000'123'900'000'000 ns is 1700000123.9 s; the listing is expected to show 1700000123,
    // the fraction dropped rather than rounded up.
    fs::last_write_time(mods / "a.jar", at(1'700'000'123'900'000'000));
    fs::last_write_time(inst.dir / "elsewhere/b.jar", at(1'600'000'000'000'000'000));
    // Five seconds before 1970, which the listing is expected to show as 0.
    fs::last_write_time(mods / "old.jar.disabled", at(-5'000'000'000));

    const struct {
        const char* file_name;
        std::uint64_t size, modified;
        bool is_dir, enabled;
    } want[] = {
        {"a.jar", fs::file_size(mods / "a.jar"), 1'700'000'123, false, true},
        {"b.jar", fs::file_size(inst.dir / "elsewhere/b.jar"), 1'600'000'000, false, true},
        {"folder.jar", 0, 0, true, true},
        {"old.jar.disabled", fs::file_size(mods / "old.jar.disabled"), 0, false, false},
    };
    const auto first = inst.list("mods");
    ASSERT_EQ(first.size(), std::size(want));
    for (const auto& w : want) {
        SCOPED_TRACE(w.file_name);
        const auto e = std::find_if(first.begin(), first.end(), [&](const FileEntry& f) { return f.file_name == w.file_name; });
        ASSERT_NE(e, first.end());
        EXPECT_EQ(e->size, w.size);
        if (!w.is_dir) {
            EXPECT_EQ(e->modified, w.modified);
        }
        EXPECT_EQ(e->is_dir, w.is_dir);
        EXPECT_EQ(e->enabled, w.enabled);
    }
    // The second listing is answered from the mods cache and must equal the first in every field.
    EXPECT_EQ(json(inst.list("mods")), json(first));
}

// What a jar or its file name says is shown without control and direction characters, which
// could break the line or make the name read as another one.
TEST(InstanceFiles, ModNamesAreShownWithoutControlCharacters) {
    Instance inst;
    const struct {
        const char* file;
        const char* meta;
        const char* shown;
    } cases[] = {
        {"a.jar", R"({"name":"Evil\u202ekcap\r\nSecond line"})", "EvilkcapSecond line"},
        {"b.jar", R"({"name":"\u001b[31mRed\u0007\u2066Iso\u2069\u200f"})", "[31mRedIso"},
        {"c.jar", R"({"name":"\n\u202e"})", "c"},  // nothing left: the file's name
        {"d\u202egpj.jar", R"({"name":""})", "dgpj"},
        {"e.jar", R"({"name":"普通\t名称 ok"})", "普通名称 ok"},
    };
    // Each jar's metadata holds only a name, so what is shown is that name with control and
    // direction characters removed; d.jar's own file name loses its U+202E when it stands in for
    // the empty metadata name.
    for (const auto& c : cases) make_zip(inst.game / "mods" / c.file, {{"fabric.mod.json", c.meta}});
    std::vector<std::string> shown;
    for (int pass = 0; pass < 2; ++pass) {  // read from the jars, then from the cache
        shown.clear();
        for (const auto& e : inst.list("mods")) shown.push_back(e.name);
        std::vector<std::string> want;
        for (const auto& c : cases) want.push_back(c.shown);
        // Both lists are sorted because the listing's order depends on the shown names themselves.
        std::sort(shown.begin(), shown.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(shown, want) << "pass " << pass;
    }

    // Versions and descriptions too, of mods and packs alike; a line break reads as a blank.
    make_zip(inst.game / "mods/v.jar",
             {{"fabric.mod.json", R"({"name":"V","version":"1.0\u0000\u202a-beta","description":"one\ntwo\u202a\u0000!"})"}});
    // U+2028 in the pack description is dropped rather than turned into a blank, so it shows as
    // "abc", while the mod's "\n" in "one\ntwo" is expected as a blank.
    inst.dir.write("root/versions/demo/resourcepacks/P/pack.mcmeta", R"({"pack":{"description":"a\u0000b\u202a\u2028c"}})");
    // Again read from the jar on the first pass and from the cache on the second.
    for (int pass = 0; pass < 2; ++pass) {
        bool seen = false;
        for (const auto& e : inst.list("mods"))
            if (e.file_name == "v.jar") {
                seen = true;
                EXPECT_EQ(e.version, "1.0-beta") << "pass " << pass;
                EXPECT_EQ(e.description, "one two!") << "pass " << pass;
            }
        // Without seen, a listing missing v.jar would pass the loop's checks unnoticed.
        EXPECT_TRUE(seen);
    }
    const auto packs = inst.list("resourcepacks");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].description, "abc");
}

// The first listing of a mods folder reads every jar, on several workers, and asks the file
// system about each one once: the listing's own look gives the type, size and times shown, the
// record kept, and the length the jar's directory is read by. A look more a jar costs its path
// walk again for every jar of thousands.
TEST(InstanceFiles, AFirstListingLooksAtEachJarOnce) {
    Instance inst;
    // Every jar carries a 200 by 200 picture named by its metadata icon, so the first listing has
    // to open each jar and read its picture.
    const std::string icon = test::png_picture(200, 200);
    std::map<std::string, int> once;
    for (int i = 0; i < 200; ++i) {
        // Every fifth jar, i = 0, 5, ..., 195, is disabled: 40 of the 200 end in .jar.disabled and
        // are expected to be looked at once like the others.
        const std::string name = "m" + std::to_string(i) + ".jar" + (i % 5 ? "" : ".disabled");
        make_zip(inst.game / "mods" / name, {{"fabric.mod.json", R"({"name":"M)" + std::to_string(i) + R"(","icon":"i.png"})"},
                                            {"i.png", icon}});
        once[name] = 1;
    }
    // Counts file system looks at paths with either suffix from here on, so making the jars above
    // is not counted.
    const test::FileLooks counting({".jar", ".jar.disabled"});
    const auto first = inst.list("mods");
    ASSERT_EQ(first.size(), once.size());
    for (const auto& e : first) EXPECT_TRUE(e.icon) << e.file_name;
    const auto looks = counting.by_name();
    // Every name must map to exactly 1: a jar looked at twice, or never, makes the maps differ.
    EXPECT_EQ(looks, once);
}

// A FIFO is never opened (a blocking open would wait for a writer for ever): one named like a
// jar is left out with a note, one inside a pack or a world is read as no icon.
TEST(InstanceFiles, SpecialFilesAreLeftOutWithoutBeingOpened) {
    Instance inst;
    make_zip(inst.game / "mods/ok.jar", {{"fabric.mod.json", R"({"name":"OK"})"}});
    inst.dir.write("root/versions/demo/resourcepacks/Pack/pack.mcmeta", R"({"pack":{"description":"d"}})");
    inst.dir.write("root/versions/demo/saves/World/level.dat", "x");
    // Each FIFO gets no writer; the folders it sits in already exist from the writes above.
    for (const char* fifo : {"mods/pipe.jar", "mods/pipe.jar.disabled", "resourcepacks/pipe.zip",
                             "resourcepacks/Pack/pack.png", "saves/World/icon.png"})
        ASSERT_EQ(::mkfifo((inst.game / fifo).c_str(), 0600), 0) << fifo;

    // A fresh app, so only this listing's notes are collected.
    test::RecordingApp app;
    auto mods = list_files(app, inst.R, "demo", "mods");
    ASSERT_TRUE(mods) << mods.error().message;
    EXPECT_EQ(names(*mods), std::vector<std::string>{"ok.jar"});
    std::vector<json> notes = app.payloads("log");
    // Both sides are sorted because the notes are not expected in any fixed order.
    std::sort(notes.begin(), notes.end());
    std::vector<json> want{{{"level", "warn"}, {"text", "已跳过「pipe.jar」：不是普通文件"}},
                           {{"level", "warn"}, {"text", "已跳过「pipe.jar.disabled」：不是普通文件"}}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(notes, want);
    // The pipe.zip pack is left out, and the FIFO pack.png reads as no icon.
    const auto packs = inst.list("resourcepacks");
    ASSERT_EQ(names(packs), std::vector<std::string>{"Pack"});
    EXPECT_EQ(packs[0].description, "d");
    EXPECT_FALSE(packs[0].icon);
    const auto worlds = inst.list("saves");
    ASSERT_EQ(names(worlds), std::vector<std::string>{"World"});
    EXPECT_FALSE(worlds[0].icon);
}

TEST(InstanceFiles, PacksAndWorlds) {
    Instance inst;
    // The §6 formatting code is expected to be removed from the shown description.
    inst.dir.write("root/versions/demo/resourcepacks/Faithful/pack.mcmeta", R"({"pack":{"description":"§6Faithful"}})");
    make_zip(inst.game / "resourcepacks/Faithful.zip", {{"pack.mcmeta", R"({"pack":{"description":"zipped"}})"}});
    inst.dir.write("root/versions/demo/resourcepacks/readme.txt", "x");
    // A shader pack named BSL.zip.zip is expected to show as BSL.
    inst.dir.write("root/versions/demo/shaderpacks/BSL.zip.zip", "x");
    inst.dir.write("root/versions/demo/saves/World/level.dat", "12345");
    inst.dir.write("root/versions/demo/saves/World/region/r.0.0.mca", "1234567890");
    const std::string icon = test::png_picture(4, 4);
    inst.dir.write("root/versions/demo/saves/World/icon.png", icon);
    // A world whose icon the program cannot decode is listed without it.
    inst.dir.write("root/versions/demo/saves/Odd/level.dat", "1");
    inst.dir.write("root/versions/demo/saves/Odd/icon.png", "ICON");
    for (const char* p : {"a.zip", "b.zip", "c"}) inst.dir.write(std::string("root/versions/demo/saves/World/datapacks/") + p, "x");
    inst.dir.mkdir("root/versions/demo/saves/Empty");
    // stray.dat is a file directly under saves and is not a world; Empty has no level.dat yet is
    // expected as one.
    inst.dir.write("root/versions/demo/saves/stray.dat", "x");

    auto packs = inst.list("resourcepacks");
    // Both are named "Faithful": their order is the folder's.
    std::sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
    ASSERT_EQ(names(packs), (std::vector<std::string>{"Faithful", "Faithful.zip"}));
    EXPECT_TRUE(packs[0].is_dir);
    EXPECT_EQ(packs[0].description, "Faithful");
    EXPECT_EQ(packs[1].name, "Faithful");
    EXPECT_EQ(packs[1].description, "zipped");
    EXPECT_EQ(inst.list("shaderpacks").at(0).name, "BSL");

    auto worlds = inst.list("saves");
    std::sort(worlds.begin(), worlds.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
    ASSERT_EQ(names(worlds), (std::vector<std::string>{"Empty", "Odd", "World"}));
    EXPECT_EQ(worlds[0].description, "本地世界存档");
    // All three entries under datapacks are counted, the plain file c among them.
    EXPECT_EQ(worlds[2].description, "本地世界存档 · 已装 3 个数据包");
    // The size adds every file in the world: 5 for level.dat, 10 for the region file, the icon's
    // bytes and 3 for the datapack entries.
    EXPECT_EQ(worlds[2].size, 5u + 10 + icon.size() + 3);
    // A decodable icon is shown as a data URL holding its PNG bytes in base64.
    EXPECT_EQ(worlds[2].icon, "data:image/png;base64," + base64_encode(icon));
    EXPECT_FALSE(worlds[1].icon);
}

TEST(InstanceFiles, ToggleNeverReplacesAFile) {
    Instance inst;
    inst.dir.write("root/versions/demo/mods/a.jar", "on");
    inst.dir.write("root/versions/demo/mods/b.jar.disabled.disabled", "x");
    EXPECT_EQ(*toggle_mod(inst.R, "demo", "a.jar"), "a.jar.disabled");
    EXPECT_EQ(*toggle_mod(inst.R, "demo", "a.jar.disabled"), "a.jar");
    // Only the last .disabled is taken off.
    EXPECT_EQ(*toggle_mod(inst.R, "demo", "b.jar.disabled.disabled"), "b.jar.disabled");

    // Both the switched-off and the switched-on copy are there: nothing is overwritten.
    inst.dir.write("root/versions/demo/mods/a.jar.disabled", "off");
    const auto before = test::tree(inst.root);
    // With both a.jar and a.jar.disabled present, either switch would overwrite the other file, so
    // both directions are refused and the whole tree is compared.
    auto r = toggle_mod(inst.R, "demo", "a.jar");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "操作失败：已有同名文件「a.jar.disabled」，未做更改");
    EXPECT_FALSE(toggle_mod(inst.R, "demo", "a.jar.disabled"));
    EXPECT_EQ(test::tree(inst.root), before);

    auto missing = toggle_mod(inst.R, "demo", "gone.jar");
    ASSERT_FALSE(missing);
    // Only the message's start is checked for a missing file; the rest is left open.
    EXPECT_TRUE(missing.error().message.starts_with("操作失败（游戏是否在运行？）: ")) << missing.error().message;
}

TEST(InstanceFiles, DeleteRemovesFilesFoldersAndLinksOnly) {
    Instance inst;
    inst.dir.write("root/versions/demo/mods/a.jar", "x");
    inst.dir.write("root/versions/demo/saves/W/level.dat", "x");
    inst.dir.write("outside/keep.txt", "keep");
    // Linked is a link to a folder outside the instance; deleting it must remove the link and keep
    // the folder's contents.
    fs::create_directory_symlink(inst.dir / "outside", inst.game / "saves/Linked");

    ASSERT_TRUE(delete_file(inst.R, "demo", "mods", "a.jar"));
    ASSERT_TRUE(delete_file(inst.R, "demo", "saves", "W"));
    ASSERT_TRUE(delete_file(inst.R, "demo", "saves", "Linked"));
    EXPECT_FALSE(fs::exists(inst.game / "mods/a.jar"));
    EXPECT_FALSE(fs::exists(inst.game / "saves/W"));
    // symlink_status looks at the link itself, so a dangling link left behind would fail this.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inst.game / "saves/Linked")));
    EXPECT_EQ(test::read_text(inst.dir / "outside/keep.txt"), "keep");
    // A second delete of the same file reports it as missing.
    EXPECT_EQ(delete_file(inst.R, "demo", "mods", "a.jar").error().message, "删除失败：文件或文件夹不存在");
    EXPECT_EQ(delete_file(inst.R, "demo", "maps", "a.jar").error().message, "未知类型");
}

TEST(InstanceFiles, ImportCopiesFilesWholeAndSkipsFolders) {
    Instance inst;
    inst.dir.write("src/new.jar", "new");
    inst.dir.write("src/a.jar", "fresh");
    inst.dir.mkdir("src/folder.jar");
    inst.dir.write("root/versions/demo/mods/a.jar", "old");
    // Of five paths only new.jar and a.jar are files; the folder, the missing jar and "/" are
    // skipped, and a.jar replaces the copy already there.
    const PathArgs paths = {(inst.dir / "src/folder.jar").string(), (inst.dir / "src/new.jar").string(),
                            (inst.dir / "src/a.jar").string(), (inst.dir / "src/missing.jar").string(), "/"};
    auto n = import_local_files(inst.R, "demo", "mods", paths);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(test::read_text(inst.game / "mods/a.jar"), "fresh");
    EXPECT_EQ(test::read_text(inst.game / "mods/new.jar"), "new");
    EXPECT_FALSE(fs::exists(inst.game / "mods/folder.jar"));
    EXPECT_EQ(import_local_files(inst.R, "demo", "Mods", paths).error().message, "未知类型");

    // Given files and copying none is a failure that says why, not "0 imported"; nothing given
    // (a cancelled dialog) is 0.
    auto none = import_local_files(inst.R, "demo", "mods", PathArgs{(inst.dir / "src/missing.jar").string()});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "没有导入任何文件：「missing.jar」不存在或不是文件");
    auto folders = import_local_files(inst.R, "demo", "mods", PathArgs{(inst.dir / "src/folder.jar").string(), "/"});
    EXPECT_EQ(folders.error().message, "没有导入任何文件：所选的 2 项不存在或不是文件");
    // An empty list is a cancelled dialog and yields 0, not an error.
    EXPECT_EQ(import_local_files(inst.R, "demo", "mods", PathArgs{}).value(), 0u);
}

TEST(InstanceFiles, OpenFoldersCreatesThemUnderTheRoot) {
    Instance inst;
    OpenedFolders opened;
    ASSERT_TRUE(open_folder(inst.R, PathArgs{"backups"}));
    ASSERT_TRUE(open_folder(inst.R, PathArgs{"versions", "demo", "crash-reports"}));
    // Both nullopt and an empty sub open the game directory itself, so g is expected twice.
    ASSERT_TRUE(open_instance_dir(inst.R, "demo", std::nullopt));
    ASSERT_TRUE(open_instance_dir(inst.R, "demo", FsText("")));
    ASSERT_TRUE(open_instance_dir(inst.R, "demo", FsText("screenshots")));
    EXPECT_TRUE(fs::is_directory(inst.root / "backups"));
    EXPECT_TRUE(fs::is_directory(inst.game / "screenshots"));
    const std::string g = inst.game.lexically_normal().string();
    EXPECT_EQ(opened.lines(), (inst.root / "backups").string() + "\n" + (inst.root / "versions/demo/crash-reports").string() +
                                  "\n" + g + "\n" + g + "\n" + (inst.game / "screenshots").string() + "\n");
}

// Runs one command through the dispatcher and blocks on the future until its reply callback fires;
// the callback holds p by reference, which stays valid because f.get() does not return before
// set_value.
shell::Reply send(lib::Dispatcher& d, const std::string& command, const json& payload) {
    std::promise<shell::Reply> p;
    auto f = p.get_future();
    d.invoke(command, std::optional<json>(payload), [&](shell::Reply r) { p.set_value(std::move(r)); });
    return f.get();
}

// Names and folder parts from the page, through the dispatcher as the front doors send them:
// each is refused with its message, and nothing in or around the root changes or is opened.
TEST(InstanceFiles, HostileNamesAndPartsTouchNothing) {
    Instance inst;
    OpenedFolders opened;
    inst.dir.write("root/versions/demo/mods/a.jar", "x");
    inst.dir.write("root/versions/demo/screenshots/s.png", "x");
    inst.dir.write("outside/victim.jar", "victim");

    test::RecordingApp app;
    lib::Dispatcher dispatcher(app);
    // nul is a one-character string holding '\0', used to put a NUL inside names and parts.
    const std::string R = inst.R, nul(1, '\0');
    const std::string abs = (inst.dir / "outside/victim.jar").string();
    const std::string elsewhere = (inst.dir / "elsewhere").string();  // absolute, beside the root
    struct Case {
        std::string command;
        json args;
        std::string message;
    };
    std::vector<Case> cases;
    // Each bad name is tried as the file name of all three commands that take one: empty, dot-dot,
    // separators of either kind and an absolute path.
    for (const std::string& bad : std::vector<std::string>{"", "..", "../outside/victim.jar", "a/b", "a\\b", "..\\x", abs}) {
        cases.push_back({"toggle_mod", {{"root", R}, {"id", "demo"}, {"file_name", bad}}, "非法文件名"});
        cases.push_back({"delete_file", {{"root", R}, {"id", "demo"}, {"kind", "mods"}, {"file_name", bad}}, "非法文件名"});
        cases.push_back({"delete_screenshot", {{"root", R}, {"id", "demo"}, {"file_name", bad}}, "非法文件名"});
    }
    const std::string control = "路径或名称中含有控制字符";
    cases.push_back({"toggle_mod", {{"root", R}, {"id", "demo"}, {"file_name", "a.jar" + nul}}, control});
    cases.push_back({"delete_file", {{"root", R}, {"id", "demo"}, {"kind", "mods"}, {"file_name", "a" + nul + "/x"}}, control});
    // Folder parts are refused when they climb with "..", carry a backslash path, are absolute
    // beside or outside the root, look like a drive path, or only contain two dots as in "a..b"
    // and "x..".
    for (const json& parts : {json{"saves", "..\\x"}, json{"..", "x"}, json{"a\\..\\..\\b"}, json{elsewhere},
                              json{(inst.dir / "outside").string()}, json{"C:\\Windows"}, json{"a..b"},
                              json{"saves", "x.."}})
        cases.push_back({"open_folder", {{"root", R}, {"parts", parts}}, "非法路径"});
    cases.push_back({"open_folder", {{"root", R}, {"parts", {"x" + nul}}}, control});
    for (const std::string sub : {"..", "../../x", elsewhere.c_str(), "a/../../b", "a..b"})
        cases.push_back({"open_instance_dir", {{"root", R}, {"id", "demo"}, {"sub", sub}}, "非法路径"});
    // Instance ids with dot-dots or separators are refused before anything is listed or switched.
    for (const std::string id : {"..", "../demo", "a/b", "a\\b"}) {
        cases.push_back({"list_files", {{"root", R}, {"id", id}, {"kind", "mods"}}, "实例名称不合法"});
        cases.push_back({"toggle_mod", {{"root", R}, {"id", id}, {"file_name", "a.jar"}}, "实例名称不合法"});
    }

    // The tree around the root is taken before any command, so any change a refused command made
    // shows in the comparison after.
    const auto before = test::tree(inst.dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        const auto reply = send(dispatcher, c.command, c.args);
        ASSERT_FALSE(reply.has_value());
        EXPECT_NE(reply.error().find(c.message), std::string::npos) << reply.error();
    }
    // The dispatcher is shut down before the tree is compared again.
    dispatcher.shutdown();
    EXPECT_EQ(test::tree(inst.dir.path()), before);
    // elsewhere never existed, so a command that had made it would show here.
    EXPECT_FALSE(fs::exists(elsewhere));
    // No folder may have been opened by any case.
    EXPECT_EQ(opened.lines(), "");
}

}  // namespace
}  // namespace quarn::content
