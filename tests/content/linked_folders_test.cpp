// Folders the player linked into the game root (a mods or saves folder shared between
// instances, kept outside the root) are followed like any folder: listed, switched, imported
// into, backed up and copied; deleting an entry removes a link itself, never what it points to.
// A folder that cannot be read fails its listing with the reason instead of listing as empty.
#include <gtest/gtest.h>

#include <set>

#include "content/commands.hpp"
#include "content/files.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

// Where listings send their notes.
test::RecordingApp listing_app;

namespace fs = std::filesystem;
using test::make_zip;
using test::TempDir;

// A game root with the instances "demo" and "other" (each its own game directory), and a folder
// "shared" outside the root.
struct LinkedRoot {
    TempDir dir;
    fs::path root = dir / "root";
    fs::path shared = dir / "shared";
    std::string R = root.string();
    LinkedRoot() {
        dir.write("root/versions/demo/demo.json", R"({"id":"demo"})");
        dir.write("root/versions/other/other.json", R"({"id":"other"})");
        fs::create_directories(shared);
    }
    // Links root/versions/<id>/<sub> to shared/<name>.
    fs::path link(const std::string& id, const std::string& sub, const std::string& name) const {
        fs::create_directories(shared / name);
        fs::create_directory_symlink(shared / name, root / "versions" / id / sub);
        return shared / name;
    }
    std::set<std::string> listed(const std::string& id, const std::string& kind) const {
        std::set<std::string> out;
        auto r = list_files(listing_app, R, id, kind);
        EXPECT_TRUE(r) << r.error().message;
        if (!r) return out;
        const auto entries = read_json<std::vector<FileEntry>>(*r);
        for (const auto& e : *entries) out.insert(e.file_name);
        return out;
    }
};

TEST(LinkedFolders, AModsFolderLinkedOutOfTheRootIsListedSwitchedImportedIntoAndDeletedFrom) {
    LinkedRoot g;
    const fs::path mods = g.link("demo", "mods", "mods");
    make_zip(mods / "sodium.jar", {{"fabric.mod.json", R"({"id":"sodium","name":"Sodium","version":"0.5.8"})"}});
    g.dir.write("shared/mods/old.jar", "old");
    g.dir.write("picked/new.jar", "new");

    auto listed = list_files(listing_app, g.R, "demo", "mods");
    ASSERT_TRUE(listed) << listed.error().message;
    const auto entries = *read_json<std::vector<FileEntry>>(*listed);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "Sodium");
    EXPECT_EQ(entries[1].version, "0.5.8");

    auto off = toggle_mod(g.R, "demo", "sodium.jar");
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_TRUE(fs::is_regular_file(mods / "sodium.jar.disabled"));
    auto imported = import_local_files(g.R, "demo", "mods", PathArgs{(g.dir / "picked/new.jar").string()});
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(*imported, 1u);
    EXPECT_EQ(test::read_text(mods / "new.jar"), "new");
    ASSERT_TRUE(delete_file(g.R, "demo", "mods", "old.jar"));
    EXPECT_EQ(g.listed("demo", "mods"), (std::set<std::string>{"new.jar", "sodium.jar.disabled"}));
    EXPECT_TRUE(fs::is_symlink(g.root / "versions/demo/mods"));

    // A jar that is itself a link goes alone when deleted.
    g.dir.write("elsewhere/linked.jar", "kept");
    fs::create_symlink(g.dir / "elsewhere/linked.jar", mods / "linked.jar");
    ASSERT_TRUE(delete_file(g.R, "demo", "mods", "linked.jar"));
    EXPECT_EQ(test::read_text(g.dir / "elsewhere/linked.jar"), "kept");
}

TEST(LinkedFolders, ASavesFolderLinkedOutOfTheRootIsListedBackedUpImportedIntoAndCopied) {
    LinkedRoot g;
    const fs::path saves = g.link("demo", "saves", "saves");
    g.dir.write("shared/saves/World/level.dat", "level");
    g.dir.write("shared/saves/World/region/r.0.0.mca", "region");
    // One world linked on its own, from another place.
    g.dir.write("far/Linked/level.dat", "far level");
    fs::create_directory_symlink(g.dir / "far/Linked", saves / "Linked");
    EXPECT_EQ(g.listed("demo", "saves"), (std::set<std::string>{"World", "Linked"}));

    for (const std::string world : {"World", "Linked"}) {
        auto backup = backup_save(g.R, "demo", world);
        ASSERT_TRUE(backup) << backup.error().message;
        auto zip = ZipReader::open(*backup);
        ASSERT_TRUE(zip) << zip.error().message;
        const auto entry = zip->find(world + "/level.dat");
        ASSERT_TRUE(entry) << world;
        auto level = zip->read(*entry);
        ASSERT_TRUE(level) << world;
        EXPECT_EQ(*level, world == "World" ? "level" : "far level");
    }

    // A world archive and a world folder imported into the linked folder land there.
    make_zip(g.dir / "Zipped.zip", {{"Zipped/level.dat", "zipped"}});
    auto zips = import_world_zips(g.R, "demo", PathArgs{(g.dir / "Zipped.zip").string()});
    ASSERT_TRUE(zips) << zips.error().message;
    EXPECT_EQ(test::read_text(saves / "Zipped/level.dat"), "zipped");
    auto folder = import_world_folder(g.R, "demo", (g.dir / "far/Linked").string());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(test::read_text(saves / (*folder + "/level.dat")), "far level");

    // Copied out to another instance as files, and never into itself through a link.
    auto copied = copy_world_to_instance(g.R, "demo", "other", "Linked");
    ASSERT_TRUE(copied) << copied.error().message;
    const fs::path copy = g.root / "versions/other/saves" / *copied;
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(test::read_text(copy / "level.dat"), "far level");
    fs::create_directory_symlink(saves, saves / "Loop");
    auto loop = copy_world_to_instance(g.R, "demo", "demo", "Loop");
    ASSERT_FALSE(loop);
    EXPECT_TRUE(loop.error().message.starts_with("不能把文件夹复制到它自身之内")) << loop.error().message;

    // Deleting a linked world removes the link alone.
    ASSERT_TRUE(delete_file(g.R, "demo", "saves", "Linked"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(saves / "Linked")));
    EXPECT_EQ(test::read_text(g.dir / "far/Linked/level.dat"), "far level");
}

TEST(LinkedFolders, AFolderThatCannotBeReadFailsItsListingWithTheReason) {
    // A mods "folder" that is a file, and one linked to a disk that is not mounted: the page is
    // told why, not shown an empty list; nothing is switched, imported or created in their place.
    LinkedRoot g;
    g.dir.write("root/versions/demo/mods", "not a folder");
    g.dir.write("root/versions/demo/screenshots", "not a folder");
    fs::create_directory_symlink(g.dir / "unmounted", g.root / "versions/other/mods");
    g.dir.write("picked/new.jar", "new");

    auto file = list_files(listing_app, g.R, "demo", "mods");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message,
              "无法读取文件夹：" + (g.root / "versions/demo/mods").string() + "：路径中有一段不是文件夹");
    auto shots = list_screenshots(g.R, "demo");
    ASSERT_FALSE(shots);
    EXPECT_TRUE(shots.error().message.starts_with("无法读取文件夹：")) << shots.error().message;

    const std::string gone = "路径经符号链接指向不存在的位置：" + (g.root / "versions/other/mods").string();
    EXPECT_EQ(list_files(listing_app, g.R, "other", "mods").error().message, gone);
    EXPECT_EQ(toggle_mod(g.R, "other", "a.jar").error().message, gone);
    EXPECT_EQ(import_local_files(g.R, "other", "mods", PathArgs{(g.dir / "picked/new.jar").string()}).error().message,
              gone);
    EXPECT_FALSE(fs::exists(g.dir / "unmounted"));

    // A folder not made yet is an empty list.
    EXPECT_EQ(g.listed("other", "resourcepacks"), std::set<std::string>{});
}

}  // namespace
}  // namespace quarn::content
