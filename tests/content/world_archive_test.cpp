// World archives from outside: the world found and named, and nothing written outside the
// world's own new folder, whatever the entry names say.
#include <gtest/gtest.h>

#include <map>

#include "content/worlds.hpp"
#include "content/world_zip.hpp"
#include "content/raw_zip.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every file and link below `dir` (links not followed) with its content or target.
Files tree(const fs::path& dir) {
    // Paths are relative and generic, so keys use "/". Links are recorded by their target with a
    // "-> " prefix. Directories get no key of their own, so an empty folder does not show.
    Files out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = test::read_text(it->path());
    }
    return out;
}

struct HostileCase {
    std::string label;
    std::string archive_name;
    std::vector<test::RawEntry> entries;
    std::string world;  // the folder name answered
    Files written;      // what the world folder holds afterwards
};

TEST(WorldArchive, HostileArchivesWriteOnlyInsideTheirNewWorldFolder) {
    test::TempDir scratch;
    // The absolute target lies inside `scratch`, so a write through it would show in the
    // whole-tree comparison.
    const std::string abs = (scratch / "abs_escape.txt").string();
    // The expected world names show the rules: the folder holding `level.dat`, else the archive's
    // stem, or DownloadedWorld when the stem is only dots. Entries outside that folder are not
    // written, and a link entry becomes no link on disk.
    const std::vector<HostileCase> cases = {
        {"absolute names", "a.zip",
         {{"W/level.dat", "L"}, {abs, "x"}, {"/W/x.txt", "x"}, {"W/ok.txt", "ok"}},
         "W", {{"level.dat", "L"}, {"ok.txt", "ok"}}},
        {"parent steps", "b.zip",
         {{"level.dat", "L"}, {"../escape.txt", "x"}, {"../../escape.txt", "x"}, {"a/../../escape.txt", "x"}},
         "b", {{"level.dat", "L"}}},
        {"parent steps inside the world", "c.zip",
         {{"W/level.dat", "L"}, {"W/../../escape.txt", "x"}, {"W/region/../../../escape.txt", "x"}},
         "W", {{"level.dat", "L"}}},
        {"drive letters", "d.zip",
         {{"W/level.dat", "L"}, {"C:/escape.txt", "x"}, {"C:\\escape.txt", "x"}, {"C:escape.txt", "x"}},
         "W", {{"level.dat", "L"}}},
        {"backslashes", "e.zip",
         {{"W\\level.dat", "L"}, {"\\escape.txt", "x"}, {"W\\..\\..\\escape.txt", "x"}, {"W\\region\\r.0.0.mca", "R"}},
         "W", {{"level.dat", "L"}, {"region/r.0.0.mca", "R"}}},
        {"a world at ./", "Dot World.zip",
         {{"./level.dat", "L"}, {"./region/r.0.0.mca", "R"}},
         "Dot World", {{"level.dat", "L"}, {"region/r.0.0.mca", "R"}}},
        {"level.dat behind a parent step", "f.zip",
         {{"x/../level.dat", "L"}, {"data.txt", "D"}},
         "f", {{"data.txt", "D"}}},
        {"an archive named only with dots", "..zip",
         {{"level.dat", "L"}},
         "DownloadedWorld", {{"level.dat", "L"}}},
        {"a nested level.dat", "g.zip",
         {{"Outer/level.dat", "L"}, {"Outer/Inner/level.dat", "I"}, {"Outer/region/r.0.0.mca", "R"}, {"readme.txt", "-"}},
         "Outer", {{"level.dat", "L"}, {"Inner/level.dat", "I"}, {"region/r.0.0.mca", "R"}}},
        {"macOS leftovers", "h.zip",
         {{"__MACOSX/W/level.dat", "M"}, {"W/level.dat", "L"}, {"__MACOSX/W/._region", "M"}, {"W/region/r.0.0.mca", "R"}},
         "W", {{"level.dat", "L"}, {"region/r.0.0.mca", "R"}}},
        {"symbolic links", "i.zip",
         {{"W/level.dat", "L"}, {"W/out", scratch.path().string(), true}, {"W/out/pwned.txt", "x"},
          {"W/up", "../../..", true}, {"W/up/pwned.txt", "x"}},
         "W", {{"level.dat", "L"}, {"out/pwned.txt", "x"}, {"up/pwned.txt", "x"}}},
        {"a world folder named with forbidden characters", "j.zip",
         {{"A:B/level.dat", "L"}},
         "A_B", {{"level.dat", "L"}}},
    };
    // A file outside every target that must stay as it was.
    scratch.write("outside.txt", "keep");
    const fs::path saves = scratch / "root/saves";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The archive is written under `scratch/in`, so it is part of the snapshot taken just
        // after.
        const fs::path archive = scratch.write("in/" + c.archive_name, test::raw_zip(c.entries));
        // Everything under scratch before the install; afterwards, only the new world's files may
        // be added to it.
        Files expected = tree(scratch.path());
        auto installed = install_world_zip(archive, saves);
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(*installed, c.world);
        EXPECT_EQ(tree(saves / c.world), c.written);
        for (const auto& [rel, content] : c.written) expected["root/saves/" + c.world + "/" + rel] = content;
        // Comparing the whole scratch tree catches any write outside the world folder, including
        // through absolute names, parent steps and links.
        EXPECT_EQ(tree(scratch.path()), expected);
        // Removing the world lets the next case that uses W get that name again instead of the
        // next free one.
        fs::remove_all(saves / c.world);
    }
}

TEST(WorldArchive, AnArchiveThatInflatesBeyondItsLimitIsRefusedBeforeAnythingIsWritten) {
    test::TempDir scratch;
    const fs::path archive = scratch.write(
        "in/bomb.zip", test::make_zip({{"W/level.dat", "L"}, {"W/region/r.0.0.mca", std::string(8u << 20, '\0')}}));
    const fs::path saves = scratch / "saves";
    // 8 MiB of zeros packs small, so the limit built from this floor and ratio is exceeded. The
    // size reported is 8388608 bytes of region plus the single byte of `level.dat`.
    auto refused = install_world_zip(archive, saves, ExtractLimit{.floor = 1u << 20, .ratio = 100});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "压缩包解压后的大小（8388609 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压");
    // The saves folder exists but holds nothing, so the refusal came before any entry was written.
    EXPECT_TRUE(fs::is_empty(saves));
    // The same archive within the default limit installs.
    auto installed = install_world_zip(archive, saves);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(fs::file_size(saves / "W/region/r.0.0.mca"), 8u << 20);
}

TEST(WorldArchive, ATakenNameGivesTheNextFreeNameAndTheOldWorldStaysAsItWas) {
    test::TempDir scratch;
    const fs::path archive = scratch.write(
        "in/maps.zip", test::make_zip({{"Maps/Castle/level.dat", "new"}, {"Maps/Castle/region/r.0.0.mca", "R"},
                                        {"readme.txt", "not part of the world"}}));
    const fs::path saves = scratch / "saves";
    scratch.write("saves/Castle/level.dat", "old");
    scratch.write("saves/Castle/mine.txt", "mine");
    // Castle is taken by a folder and Castle_2 by a plain file, so the next free name is Castle_3.
    scratch.write("saves/Castle_2", "a file takes the name too");
    auto installed = install_world_zip(archive, saves);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, "Castle_3");
    // The old Castle world keeps its own files, and the readme outside Maps/Castle is not written
    // anywhere.
    EXPECT_EQ(tree(saves / "Castle"), (Files{{"level.dat", "old"}, {"mine.txt", "mine"}}));
    EXPECT_EQ(tree(saves / "Castle_3"), (Files{{"level.dat", "new"}, {"region/r.0.0.mca", "R"}}));
}

TEST(WorldArchive, AFileThatIsNoArchiveFailsWithTheReadersMessage) {
    test::TempDir scratch;
    // Plain text with a .zip name cannot be opened as an archive. The saves folder is still
    // created but stays empty.
    const fs::path archive = scratch.write("in/notes.zip", "just text");
    auto failed = install_world_zip(archive, scratch / "saves");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("无法打开压缩包"), std::string::npos) << failed.error().message;
    EXPECT_TRUE(fs::is_directory(scratch / "saves"));
    EXPECT_TRUE(fs::is_empty(scratch / "saves"));
}

}  // namespace
}  // namespace quarn::content
