/*
 * Exercises the offline skin resource pack. Two text functions add or remove the pack's entry in
 * the resourcePacks line of options.txt, and each returns nullopt when there is nothing to
 * rewrite. sync_offline_skin_pack writes the pack zip into the instance's resourcepacks folder and
 * names it in options.txt; when the account has no usable offline PNG skin, it deletes the zip and
 * removes the entry instead. The pack is written before the options change, so a failed write
 * leaves the options as they were. Links to the options file or the packs folder are written
 * through and kept, and a dangling link is left alone.
 */
#include "auth/skin_pack.hpp"

#include <gtest/gtest.h>

#include "support/held_lock.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/zip.hpp"

namespace quarn::auth {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// E is the pack as it appears quoted inside the list; D is the whole line written when no usable
// resource line exists, with vanilla first.
const std::string E = "\"file/Quarn_CustomSkin.zip\"";
const std::string D = "resourcePacks:[\"vanilla\"," + E + "]";

TEST(SkinPackOptions, AddsTheEntryToTheResourceLine) {
    // Adding replaces an empty list, appends to an existing one, and rewrites line ends as \n. A
    // last line without a newline gets one before D is appended.
    const std::pair<std::string, std::string> cases[] = {
        {"", D + "\n"},
        {"resourcePacks:[]\n", D + "\n"},
        {"resourcePacks:[ ]", D + "\n"},
        {"a:1\r\nresourcePacks:[\"vanilla\",\"file/x.zip\"]\r\nb:2\r\n",
         "a:1\nresourcePacks:[\"vanilla\",\"file/x.zip\"," + E + "]\nb:2\n"},
        {"a:1\nlang:zh_cn", "a:1\nlang:zh_cn\n" + D + "\n"},
        // A blank after the bracket: not the resource line, so the default line is added.
        {"resourcePacks:[\"vanilla\"] \n", "resourcePacks:[\"vanilla\"] \n" + D + "\n"},
        // Bytes that are not UTF-8 survive untouched.
        {"name:\xff\xfe\nresourcePacks:[]\n", "name:\xff\xfe\n" + D + "\n"},
    };
    for (const auto& [in, want] : cases) {
        auto out = options_with_skin_pack(in);
        ASSERT_TRUE(out) << in;
        EXPECT_EQ(*out, want) << in;
    }
    // nullopt signals that there is nothing to write, so the caller leaves the file as it is.
    EXPECT_FALSE(options_with_skin_pack("x:1\nresourcePacks:[" + E + "]\n")) << "already named: untouched";
}

TEST(SkinPackOptions, RemovesTheEntryWherever) {
    // Removal takes the entry, with its comma, from any position in the list and, unlike adding,
    // keeps \r\n line ends.
    const std::pair<std::string, std::string> cases[] = {
        {"resourcePacks:[\"vanilla\"," + E + "]\n", "resourcePacks:[\"vanilla\"]\n"},
        {"resourcePacks:[" + E + "]\n", "resourcePacks:[]\n"},
        {"resourcePacks:[" + E + ",\"vanilla\"]\r\nx:1", "resourcePacks:[\"vanilla\"]\r\nx:1"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(options_without_skin_pack(in).value_or("untouched"), want) << in;
    // Options that never named the pack also give nullopt.
    EXPECT_FALSE(options_without_skin_pack("resourcePacks:[\"vanilla\"]\n"));
}

// An instance of the root `dir` whose game directory is the root itself.
install::InstanceHandle shared_instance(const TempDir& dir) {
    // EXPECT is used here rather than ASSERT because gtest's ASSERT macros only work inside
    // functions returning void.
    auto root = install::open_root(dir.path().string(), install::RootUse::game);
    EXPECT_TRUE(root) << root.error().message;
    auto instance = install::open_instance(*root, "x", "shared");
    EXPECT_TRUE(instance) << instance.error().message;
    return *instance;
}

// An offline account named Steve with only the skin set; every other member keeps its default.
Account offline_with_skin(std::optional<std::string> skin) {
    Account a;
    a.kind = "offline";
    a.username = "Steve";
    a.skin = std::move(skin);
    return a;
}

TEST(SkinPack, WritesTheWholePackAndSwitchesItOn) {
    TempDir dir;
    // The eight signature bytes followed by arbitrary text, which is enough for the skin to count
    // as PNG here.
    const std::string png = "\x89PNG\r\n\x1a\n fake skin";
    EXPECT_TRUE(sync_offline_skin_pack(shared_instance(dir), offline_with_skin("data:image/png;base64," + base64_encode(png))));

    // A missing options.txt is created holding only the resource line.
    EXPECT_EQ(read_text(dir / "options.txt"), D + "\n");
    auto zip = ZipReader::open(dir / "resourcepacks/Quarn_CustomSkin.zip");
    ASSERT_TRUE(zip) << zip.error().message;
    const auto entries = zip->entries();
    // The 22 entries are the metadata, the icon, entries 2 and 3, then nine wide skins at indices
    // 4 to 12 and nine slim skins at 13 to 21.
    ASSERT_EQ(entries.size(), 22u);
    EXPECT_EQ(entries[0].name, "pack.mcmeta");
    EXPECT_EQ(entries[1].name, "pack.png");
    EXPECT_EQ(entries[3].name, "assets/minecraft/textures/entity/alex.png");
    EXPECT_EQ(entries[4].name, "assets/minecraft/textures/entity/player/wide/steve.png");
    EXPECT_EQ(entries[12].name, "assets/minecraft/textures/entity/player/wide/zuri.png");
    EXPECT_EQ(entries[21].name, "assets/minecraft/textures/entity/player/slim/zuri.png");
    // Every entry except the metadata, the pack icon included, holds the skin's bytes unchanged.
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(zip->read(entries[i]).value(), png) << entries[i].name;
    const auto meta = json::parse(zip->read(entries[0]).value());
    EXPECT_EQ(meta["pack"]["description"], "§aQuarn 离线角色自定义皮肤");
    EXPECT_EQ(meta["pack"]["pack_format"], 15);
    EXPECT_EQ(meta["pack"]["supported_formats"], json::array({1, 99}));
}

TEST(SkinPack, TakesThePackAwayWithoutAUsableOfflineSkin) {
    Account microsoft = offline_with_skin("data:image/png;base64,aGk=");
    microsoft.kind = "microsoft";
    // Four ways to lack a usable skin: a Microsoft account, no skin at all, a non-PNG data URI,
    // and a body containing '*', which is not a base64 character.
    const Account without[] = {
        microsoft,
        offline_with_skin(std::nullopt),
        offline_with_skin("data:image/jpeg;base64,aGk="),
        offline_with_skin("data:image/png;base64,aGk*"),
    };
    for (const auto& account : without) {
        TempDir dir;
        dir.write("resourcepacks/Quarn_CustomSkin.zip", "old");
        dir.write("options.txt", "a:1\nresourcePacks:[\"vanilla\"," + E + "]\n");
        // Taking the pack away counts as success, and both the old zip and its options entry are
        // gone afterwards.
        EXPECT_TRUE(sync_offline_skin_pack(shared_instance(dir), account));
        EXPECT_FALSE(fs::exists(dir / "resourcepacks/Quarn_CustomSkin.zip")) << account.kind;
        EXPECT_EQ(read_text(dir / "options.txt"), "a:1\nresourcePacks:[\"vanilla\"]\n");
    }
}

// A pack that cannot be written whole is not named in the options: the failure is said, and
// the options stay as they were.
TEST(SkinPack, APackThatCannotBeWrittenIsNeverSwitchedOn) {
    TempDir dir;
    dir.write("options.txt", "a:1\n");
    // A file inside a folder of the zip's name keeps that path from being replaced by the pack.
    dir.write("resourcepacks/Quarn_CustomSkin.zip/in-the-way", "");
    auto r = sync_offline_skin_pack(shared_instance(dir), offline_with_skin("data:image/png;base64,aGk="));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("无法写入离线皮肤包：")) << r.error().message;
    EXPECT_EQ(read_text(dir / "options.txt"), "a:1\n");
}

// Anyone who may read the resource packs folder can hold a lock on it: the pack is not written
// and the launch goes on, told why, instead of waiting for it.
TEST(SkinPack, AFolderLockedElsewhereIsNotWaitedFor) {
    TempDir dir;
    dir.write("options.txt", "a:1\n");
    // The lock stays held until other is destroyed at the end of the test, so the sync runs while
    // it is held.
    const test::HeldLock other(dir.mkdir("resourcepacks"));
    ASSERT_TRUE(other.held());
    auto r = sync_offline_skin_pack(shared_instance(dir), offline_with_skin("data:image/png;base64,aGk="));
    ASSERT_FALSE(r);
    // The message names the full path of the locked folder.
    EXPECT_EQ(r.error().message, "无法写入离线皮肤包：文件夹 " + (dir / "resourcepacks").string() + " 正被其他程序锁定，请稍后再试");
    EXPECT_EQ(read_text(dir / "options.txt"), "a:1\n");
}

TEST(SkinPack, NeverReplacesOptionsItCannotRead) {
    TempDir dir;
    dir.mkdir("options.txt");  // a folder where the file should be
    // The unreadable options are left alone, while the pack is still written and the call
    // succeeds.
    EXPECT_TRUE(sync_offline_skin_pack(shared_instance(dir), offline_with_skin("data:image/png;base64,aGk=")));
    EXPECT_TRUE(fs::is_directory(dir / "options.txt"));
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/Quarn_CustomSkin.zip"));
}

TEST(SkinPack, OptionsSharedThroughALinkStayShared) {
    TempDir dir, outside;
    outside.write("options.txt", "a:1\n");
    // options.txt is a symlink to a file in another directory.
    fs::create_symlink(outside / "options.txt", dir / "options.txt");
    Account microsoft = offline_with_skin(std::nullopt);
    microsoft.kind = "microsoft";
    const std::pair<Account, std::string> steps[] = {
        {offline_with_skin("data:image/png;base64,aGk="), "a:1\n" + D + "\n"},
        {microsoft, "a:1\nresourcePacks:[\"vanilla\"]\n"},
    };
    // Each step writes through the link: the target's text changes and the link itself remains.
    for (const auto& [account, want] : steps) {
        EXPECT_TRUE(sync_offline_skin_pack(shared_instance(dir), account));
        EXPECT_TRUE(fs::is_symlink(dir / "options.txt")) << account.kind;
        EXPECT_EQ(read_text(outside / "options.txt"), want) << account.kind;
    }

    // A link to nothing is left as it is.
    fs::remove(outside / "options.txt");
    // Syncing with a dangling link still succeeds, and the target is not created.
    EXPECT_TRUE(sync_offline_skin_pack(shared_instance(dir), offline_with_skin("data:image/png;base64,aGk=")));
    EXPECT_TRUE(fs::is_symlink(dir / "options.txt"));
    EXPECT_FALSE(fs::exists(outside / "options.txt"));
}

TEST(SkinPack, ALinkedPacksFolderGetsThePackAndALinkToNothingNothing) {
    TempDir dir, outside;
    fs::create_directories(dir / "root");
    // The root's resourcepacks folder is a link to a directory elsewhere.
    fs::create_directory_symlink(outside.path(), dir / "root" / "resourcepacks");
    auto root = install::open_root((dir / "root").string(), install::RootUse::game);
    ASSERT_TRUE(root);
    auto instance = install::open_instance(*root, "x", "shared");
    ASSERT_TRUE(instance);
    EXPECT_TRUE(sync_offline_skin_pack(*instance, offline_with_skin("data:image/png;base64,aGk=")));
    // The pack lands in the link's target and the link survives.
    EXPECT_TRUE(fs::is_regular_file(outside / "Quarn_CustomSkin.zip"));
    EXPECT_TRUE(fs::is_symlink(dir / "root" / "resourcepacks"));

    fs::remove(dir / "root" / "resourcepacks");
    // Now the link points at a directory that does not exist.
    fs::create_directory_symlink(dir / "unmounted", dir / "root" / "resourcepacks");
    EXPECT_TRUE(sync_offline_skin_pack(*instance, offline_with_skin("data:image/png;base64,aGk=")));
    // The call succeeds, yet the missing target is not created.
    EXPECT_FALSE(fs::exists(dir / "unmounted"));
}

}  // namespace
}  // namespace quarn::auth
