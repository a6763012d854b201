// The world commands: backups, copies between instances, imports, renames and datapacks.
#include <gtest/gtest.h>

#include <set>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include "content/commands.hpp"
#include "content/worlds.hpp"
#include "support/recording_app.hpp"
#include "support/fake_mojang.hpp"
#include "support/held_lock.hpp"
#include "support/temp_dir.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

// Where listings send their notes.
test::RecordingApp listing_app;

namespace fs = std::filesystem;

// Each test gets its own TempDir, so instances start empty; root() is the launcher root the
// commands take, and an instance's worlds live under root/versions/<id>/saves/<world>.
class Worlds : public ::testing::Test {
protected:
    std::string root() const { return (scratch_ / "root").string(); }
    fs::path saves(const std::string& id) const { return scratch_ / "root/versions" / id / "saves"; }
    // The level.dat text names the world it was written for, so a copy can be traced to its source
    // by reading that file; the region file gives each world a second, nested entry.
    void world(const std::string& id, const std::string& name) const {
        scratch_.write("root/versions/" + id + "/saves/" + name + "/level.dat", "level of " + name);
        scratch_.write("root/versions/" + id + "/saves/" + name + "/region/r.0.0.mca", "region");
    }
    test::TempDir scratch_;
};

// Wall-clock seconds since the epoch, read just before and just after a backup so that the time in
// the archive's name can be bracketed.
std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(Worlds, ABackupHoldsEveryFileUnderTheWorldsNameDatedAtTheEarliestArchiveTime) {
    world("1.20.1", "Survival");
    scratch_.mkdir("root/versions/1.20.1/saves/Survival/empty");
    scratch_.write("outside/secret.txt", "secret");
    // The link sits inside the world but points to a file outside it; the expected entry list
    // below shows it is left out.
    fs::create_symlink(scratch_ / "outside/secret.txt", saves("1.20.1") / "Survival/link.txt");
    const std::int64_t before = now_secs();
    auto path = backup_save(root(), "1.20.1", "Survival");
    ASSERT_TRUE(path) << path.error().message;
    const std::int64_t after = now_secs();

    const fs::path archive(*path);
    EXPECT_EQ(archive.parent_path(), scratch_ / "root/backups");
    const std::string name = archive.filename().string();
    ASSERT_TRUE(name.starts_with("1.20.1-Survival-") && name.ends_with(".zip")) << name;
    // The prefix "1.20.1-Survival-" is 16 characters and ".zip" is 4, so for
    // "1.20.1-Survival-1700000000.zip" the substring is "1700000000", which must lie between the
    // two clock readings.
    const std::int64_t secs = std::stoll(name.substr(16, name.size() - 20));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);

    auto zip = ZipReader::open(archive);
    ASSERT_TRUE(zip) << zip.error().message;
    std::vector<std::string> names;
    for (const ZipEntry& e : zip->entries()) {
        names.emplace_back(e.name);
        // Region data is compressed already: stored as it is.
        EXPECT_EQ(e.method, e.name.ends_with(".mca") ? 0 : 8) << e.name;
        // 1980-01-01 00:00:00 as the format writes it: the date's year counts from 1980.
        EXPECT_EQ(e.dos_date, (1u << 5) | 1u) << e.name;
        EXPECT_EQ(e.dos_time, 0u) << e.name;
    }
    std::sort(names.begin(), names.end());
    // No entry for the empty folder, and the link to a file outside the world is not followed.
    EXPECT_EQ(names, (std::vector<std::string>{"Survival/level.dat", "Survival/region/r.0.0.mca"}));
}

TEST_F(Worlds, ABackupStoresWhatDoesNotCompressAndRoundTripsThroughTheImport) {
    // A fixed seed gives the same bytes on each run; random bytes barely compress, so these files
    // test the stored branch.
    std::mt19937_64 rng(3);
    auto noise = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    // Short JSON lines appended until the text reaches 1 MiB; its heavy repetition makes it
    // compress well.
    std::string text;
    while (text.size() < (1u << 20)) text += "{\"block\":\"minecraft:stone\",\"y\":" + std::to_string(text.size() % 320) + "}\n";
    const std::map<std::string, std::string> files = {
        {"level.dat", "level"},
        {"region/r.0.0.mca", noise(300000)},
        {"entities/r.0.0.mcc", noise(1000)},
        {"data/big.json", text},               // compresses: deflated
        {"data/noise.dat", noise(600000)},     // its first block does not shrink: stored
        {"playerdata/empty.dat", ""},
    };
    for (const auto& [rel, bytes] : files) scratch_.write("root/versions/1.20.1/saves/Big/" + rel, bytes);
    auto path = backup_save(root(), "1.20.1", "Big");
    ASSERT_TRUE(path) << path.error().message;

    auto zip = ZipReader::open(*path);
    ASSERT_TRUE(zip);
    // Six entries: the empty playerdata file counts as an entry, unlike the empty folder in the
    // test above.
    EXPECT_EQ(zip->count(), files.size());
    // The bound is the three noise files plus 512 KiB; the text alone is at least 1 MiB, so the
    // archive fits only if the text was deflated.
    EXPECT_LT(fs::file_size(*path), 300000u + 1000u + 600000u + (1u << 19)) << "the text is compressed";
    for (const auto& [rel, expected] : std::map<std::string, int>{{"region/r.0.0.mca", 0},
                                                                  {"entities/r.0.0.mcc", 0},
                                                                  {"data/noise.dat", 0},
                                                                  {"data/big.json", 8},
                                                                  {"level.dat", 8}}) {
        const auto entry = zip->find("Big/" + rel);
        ASSERT_TRUE(entry) << rel;
        EXPECT_EQ(entry->method, expected) << rel << " (0 stored, 8 deflated)";
    }

    // Common tools read it, and the world import gives back every byte.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        // unzip -t checks each entry's data without extracting; this step runs only where unzip is
        // on the PATH.
        EXPECT_EQ(std::system(("unzip -tq '" + *path + "' >/dev/null").c_str()), 0);
    }
    // The target instance's saves folder is made first; the import then writes the world into it.
    scratch_.mkdir("root/versions/other/saves");
    // Every backup entry starts with "Big/", so the import names the world after that folder.
    auto names = import_world_zips(root(), "other", {FsText(*path)});
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (Paths{"Big"}));
    for (const auto& [rel, bytes] : files) EXPECT_EQ(test::read_text(saves("other") / "Big" / rel), bytes) << rel;
}

// Each refusal must come before any output, which the missing backups folder at the end shows.
TEST_F(Worlds, ABackupRefusesABadNameAndAMissingWorldBeforeWritingAnything) {
    world("1.20.1", "Survival");
    EXPECT_EQ(backup_save(root(), "1.20.1", "..").error().message, "非法文件名");
    EXPECT_EQ(backup_save(root(), "1.20.1", "a/b").error().message, "非法文件名");
    EXPECT_EQ(backup_save(root(), "1.20.1", "Gone").error().message, "找不到该存档目录");
    EXPECT_FALSE(fs::exists(scratch_ / "root/backups"));
}

// B already holds World and World_2, so a copy of World from A goes to World_3.
TEST_F(Worlds, CopiesGoToTheNextFreeNameAndNeverIntoThemselves) {
    world("A", "World");
    world("B", "World");
    world("B", "World_2");
    auto copied = copy_world_to_instance(root(), "A", "B", "World");
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(*copied, "World_3");
    EXPECT_EQ(test::read_text(saves("B") / "World_3/level.dat"), "level of World");
    // The world already in B keeps its content; the copy went beside it.
    EXPECT_EQ(test::read_text(saves("B") / "World/level.dat"), "level of World");

    auto same = copy_world_to_instance(root(), "A", "A", "World");
    ASSERT_TRUE(same) << same.error().message;
    // A holds only World, so a copy within the same instance takes World_2.
    EXPECT_EQ(*same, "World_2");
    EXPECT_EQ(copy_world_to_instance(root(), "A", "B", "Missing").error().message, "源存档不存在");

    // A folder copied into a place inside itself is refused before anything is copied.
    auto into_itself = copy_dir_all(saves("A") / "World", saves("A") / "World/region/copy");
    ASSERT_FALSE(into_itself);
    // Nothing of the refused copy was left behind.
    EXPECT_FALSE(fs::exists(saves("A") / "World/region/copy"));
}

// dl/MyMap holds level.dat at its top, dl/pack one level down, dl/deep two levels down, which is
// too deep to be found.
TEST_F(Worlds, AFolderImportFindsTheWorldAtTheTopOrOneLevelDown) {
    scratch_.write("dl/MyMap/level.dat", "m");
    scratch_.write("dl/pack/MyMap/level.dat", "p");
    scratch_.write("dl/deep/a/MyMap/level.dat", "d");
    // MyMap already exists, so the three successful imports below take MyMap_2, MyMap_3 and
    // MyMap_4 in turn.
    world("1.20.1", "MyMap");
    // The trailing space and line break are trimmed before the path is looked up.
    auto top = import_world_folder(root(), "1.20.1", (scratch_ / "dl/MyMap").string() + " \n");
    ASSERT_TRUE(top) << top.error().message;
    EXPECT_EQ(*top, "MyMap_2");
    // The world is found in the MyMap subfolder of dl/pack, so its name comes from that subfolder
    // and its level.dat reads "p".
    auto below = import_world_folder(root(), "1.20.1", (scratch_ / "dl/pack/").string());
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_EQ(*below, "MyMap_3");
    EXPECT_EQ(test::read_text(saves("1.20.1") / "MyMap_3/level.dat"), "p");
    EXPECT_EQ(import_world_folder(root(), "1.20.1", (scratch_ / "dl/deep").string()).error().message,
              "该文件夹内未找到 level.dat（请确认这是一个 Minecraft 世界存档文件夹）");
    EXPECT_EQ(import_world_folder(root(), "1.20.1", (scratch_ / "dl/none").string()).error().message,
              "所选路径不是有效文件夹");

    // As the page sends it: the path is trimmed before it is checked for control characters,
    // so a pasted path with a line break at its end is taken; one inside it is still refused.
    auto pasted = read_json<TrimmedFsText>(json((scratch_ / "dl/MyMap").string() + "\n"));
    ASSERT_TRUE(pasted) << pasted.error().message;
    auto sent = import_world_folder(root(), "1.20.1", *pasted);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, "MyMap_4");
    // Here the line break sits inside the path, so reading fails.
    EXPECT_FALSE(read_json<TrimmedFsText>(json((scratch_ / "dl").string() + "\n/MyMap")));
}

TEST_F(Worlds, AGameFolderPickedAsAWorldIsNotCopiedIntoItself) {
    // The instance's game directory holds a level.dat: the copy would land inside its source.
    world("1.20.1", "World");
    scratch_.write("root/versions/1.20.1/level.dat", "stray");
    auto refused = import_world_folder(root(), "1.20.1", (scratch_ / "root/versions/1.20.1").string());
    ASSERT_FALSE(refused);
    // The message names the folder the player picked, not the hidden folder the copy fills.
    EXPECT_EQ(refused.error().message, "不能把文件夹复制到它自身之内：" + (scratch_ / "root/versions/1.20.1").string());
    // No copy of the game directory appeared inside its own saves folder.
    EXPECT_FALSE(fs::exists(saves("1.20.1") / "1.20.1"));
}

// The missing file and the folder named like an archive are skipped; the names answered follow the
// order of the paths given.
TEST_F(Worlds, ZipImportsSkipWhatIsNoFileAndAnswerTheNamesInOrder) {
    scratch_.mkdir("root");
    // level.dat lies at the archive's top, so the world is named after the archive file, space
    // included.
    const fs::path a = scratch_.write("in/Skyblock Two.zip", test::make_zip({{"level.dat", "s"}}));
    // This archive holds a Castle folder, and the world takes that folder's name rather than "b".
    const fs::path b = scratch_.write("in/b.zip", test::make_zip({{"Castle/level.dat", "c"}}));
    scratch_.mkdir("in/folder.zip");
    auto names = import_world_zips(root(), "1.20.1",
                                   {FsText((scratch_ / "in/missing.zip").string()), FsText((scratch_ / "in/folder.zip").string()),
                                    FsText(a.string()), FsText(b.string())});
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (Paths{"Skyblock Two", "Castle"}));
    EXPECT_EQ(test::read_text(saves("1.20.1") / "Skyblock Two/level.dat"), "s");
    // Given archives and none of them a file: a failure the page shows, not an empty success.
    auto none = import_world_zips(root(), "1.20.1",
                                  {FsText((scratch_ / "in/missing.zip").string()), FsText((scratch_ / "in/folder.zip").string())});
    ASSERT_FALSE(none);
    // The message counts the two items that were given but skipped.
    EXPECT_EQ(none.error().message, "没有导入任何文件：所选的 2 项不存在或不是文件");
    // An empty request is not the failure above: it succeeds with no names.
    auto nothing_asked = import_world_zips(root(), "1.20.1", {});
    ASSERT_TRUE(nothing_asked) << nothing_asked.error().message;
    EXPECT_TRUE(nothing_asked->empty());
}

TEST_F(Worlds, LeftoversOfKilledImportsAndBackupsGoWithTheNextRunOfTheSameAction) {
    world("1.20.1", "Survival");
    // A world import killed while unpacking, a backup killed while it wrote, and the work files of
    // an earlier version's backup writer.
    scratch_.write("root/backups/1.20.1-Survival-1.zip.0123456789ab.part", "cut short");
    // A staging folder left inside saves by a killed import.
    scratch_.write("root/versions/1.20.1/saves/.quarn-staging-0123456789ab/level.dat", "torn");
    // A work file of the backup writer, named by a 12-character hex part and a trailing suffix.
    scratch_.write("root/backups/.quarn-zip-0123456789ab.zip.Ab12Cd", std::string(1 << 16, 'z'));
    scratch_.write("root/backups/.quarn-zip-ba9876543210.zip", "written, killed before its rename");
    // A finished backup whose name looks like the ones this run will write; it must survive
    // unchanged.
    scratch_.write("root/backups/1.20.1-Survival-1.zip", "an earlier backup");
    // The player's own files stay, whole archives or not, whatever their names look like.
    const std::string kept = test::make_zip({{"Survival/level.dat", "kept"}});
    scratch_.write("root/backups/1.20.1-Survival-1.zip.backup", kept);
    const std::string cut = kept.substr(0, kept.size() / 2);
    // Files with similar names, each holding half an archive; ".quarn-zip-notmine.zip" differs
    // from the removed work file only in what follows the prefix.
    for (const char* mine : {"x.zip.before", "old.zip.backup", "mine.zip.orig12", ".quarn-zip-notmine.zip"})
        scratch_.write(std::string("root/backups/") + mine, cut);
    // The listing runs before any cleanup, yet it shows only Survival, so the staging folder is
    // hidden from it.
    auto listed = list_files(listing_app, root(), "1.20.1", "saves");
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << json(*listed).dump();
    EXPECT_EQ((*listed)[0].file_name, "Survival");

    // Only the import clears the staging leftover; the backup folder's leftovers wait for the
    // backup below.
    const fs::path a = scratch_.write("in/Castle.zip", test::make_zip({{"level.dat", "c"}}));
    auto names = import_world_zips(root(), "1.20.1", {FsText(a.string())});
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_FALSE(fs::exists(saves("1.20.1") / ".quarn-staging-0123456789ab"));
    EXPECT_EQ(test::read_text(saves("1.20.1") / "Castle/level.dat"), "c");

    // This backup removes the two work files of the writer but keeps the player's archives and the
    // ".part" file of an earlier backup.
    auto backup = backup_save(root(), "1.20.1", "Survival");
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_FALSE(fs::exists(scratch_ / "root/backups/.quarn-zip-0123456789ab.zip.Ab12Cd"));
    EXPECT_FALSE(fs::exists(scratch_ / "root/backups/.quarn-zip-ba9876543210.zip"));
    EXPECT_EQ(test::read_text(scratch_ / "root/backups/1.20.1-Survival-1.zip.backup"), kept);
    for (const char* mine : {"x.zip.before", "old.zip.backup", "mine.zip.orig12", ".quarn-zip-notmine.zip"})
        EXPECT_EQ(test::read_text(scratch_ / "root/backups" / mine), cut) << mine;
    // What the player sees there: the archives and their own files, none of the program's.
    std::set<std::string> shown;
    // Names starting with a dot are skipped, so ".quarn-zip-notmine.zip" is checked by reading it
    // above, not here.
    for (const auto& e : fs::directory_iterator(scratch_ / "root/backups"))
        if (const std::string name = e.path().filename().string(); !name.starts_with(".")) shown.insert(name);
    EXPECT_EQ(shown, (std::set<std::string>{"1.20.1-Survival-1.zip", "1.20.1-Survival-1.zip.backup", "x.zip.before",
                                            "old.zip.backup", "mine.zip.orig12", fs::path(*backup).filename().string()}));
    // The new backup got a fresh name and did not overwrite the earlier archive.
    EXPECT_EQ(test::read_text(scratch_ / "root/backups/1.20.1-Survival-1.zip"), "an earlier backup");
    EXPECT_TRUE(fs::exists(*backup));
}

// Anyone who may read the folder an archive is written into can hold a lock on it: a backup and
// an export answer that it is held instead of waiting for it, and write nothing.
TEST_F(Worlds, ArchiveWritersAnswerWhileAnotherProcessHoldsTheirFolder) {
    world("1.20.1", "Survival");
    // The instance also gets a version document.
    scratch_.write("root/versions/1.20.1/1.20.1.json", R"({"id":"1.20.1"})");
    for (const char* folder : {"backups", "exports"}) {
        // The same check runs for the backups folder with backup_save and for the exports folder
        // with export_pack.
        const fs::path held_folder = scratch_.mkdir(std::string("root/") + folder);
        const test::HeldLock other(held_folder);
        ASSERT_TRUE(other.held());
        auto written = std::string(folder) == "backups" ? backup_save(root(), "1.20.1", "Survival")
                                                        : export_pack(root(), "1.20.1");
        ASSERT_FALSE(written) << folder;
        EXPECT_EQ(written.error().message, "文件夹 " + held_folder.string() + " 正被其他程序锁定，请稍后再试");
        // The held folder stays empty: no archive and no work file was started.
        EXPECT_TRUE(test::entry_names(held_folder).empty());
    }
}

TEST_F(Worlds, RenamesTrimTheNewNameAndRefuseATakenOne) {
    world("1.20.1", "A");
    world("1.20.1", "C");
    // The surrounding space and tab are trimmed, so the world is renamed to "B".
    auto renamed = rename_save(root(), "1.20.1", "A", " B\t");
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(*renamed, "B");
    EXPECT_TRUE(fs::exists(saves("1.20.1") / "B/level.dat"));
    // Renaming a world to its own name counts as taken.
    EXPECT_EQ(rename_save(root(), "1.20.1", "B", "B").error().message, "同名存档已存在");
    EXPECT_EQ(rename_save(root(), "1.20.1", "B", "C").error().message, "同名存档已存在");
    // The new name is checked for path parts, and the old name is checked as well on the next
    // line.
    EXPECT_EQ(rename_save(root(), "1.20.1", "B", "../x").error().message, "非法文件名");
    EXPECT_EQ(rename_save(root(), "1.20.1", "..", "x").error().message, "非法文件名");
}

TEST_F(Worlds, DatapacksAreCopiedAsFilesAndFoldersAreSkipped) {
    scratch_.mkdir("root");
    const fs::path one = scratch_.write("dp/one.zip", "1");
    const fs::path two = scratch_.write("dp/two.zip", "2");
    scratch_.mkdir("dp/folder");
    // The world New has no folder yet; the copy makes saves/New/datapacks for it.
    auto copied = import_datapacks(root(), "1.20.1", "New",
                                   {FsText(one.string()), FsText((scratch_ / "dp/folder").string()), FsText(two.string())});
    ASSERT_TRUE(copied) << copied.error().message;
    // Two files copied; the folder is skipped without failing the call.
    EXPECT_EQ(*copied, 2u);
    EXPECT_EQ(test::read_text(saves("1.20.1") / "New/datapacks/two.zip"), "2");
    // Even with nothing to copy, the world name is checked first and refused.
    EXPECT_EQ(import_datapacks(root(), "1.20.1", "..", {}).error().message, "非法文件名");
}

// A free base name is returned as it is; with World and World_2 taken, the next is World_3,
// counted on the base rather than appending another suffix to World_2.
TEST(FreeWorldName, CountsFromTwoWithoutStackingSuffixes) {
    test::TempDir saves;
    EXPECT_EQ(free_world_name(saves.path(), "World"), "World");
    saves.mkdir("World");
    saves.mkdir("World_2");
    EXPECT_EQ(free_world_name(saves.path(), "World"), "World_3");
}

}  // namespace
}  // namespace quarn::content
