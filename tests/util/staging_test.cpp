// Folders filled out of sight and moved into place under a free name; leftovers of killed
// writers swept, living writers' folders kept.
#include "util/staging.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Gives candidate n for place: 0 gives "W", 1 gives "W_2" and 2 gives "W_3". With W a folder and
// W_2 a file, the test expects place to settle on the third candidate.
std::string numbered(int n) { return n == 0 ? "W" : "W_" + std::to_string(n + 1); }

TEST(Staging, APlacedFolderTakesTheFirstFreeNameAndNeverReplaces) {
    test::TempDir dir;
    dir.write("saves/W/level.dat", "theirs");
    dir.write("saves/W_2", "a file counts as taken");
    auto staging = StagingFolder::create(dir / "saves");
    ASSERT_TRUE(staging) << staging.error().message;
    EXPECT_TRUE(is_staging_name(staging->path().filename().native()));
    // dir.write takes a path under the temp folder, so the staging path is made relative to it;
    // the file lands inside the staging folder, not in saves itself.
    dir.write(fs::relative(staging->path() / "level.dat", dir.path()).string(), "mine");
    auto name = staging->place(numbered);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "W_3");
    EXPECT_EQ(test::read_text(dir / "saves/W/level.dat"), "theirs");
    EXPECT_EQ(test::read_text(dir / "saves/W_3/level.dat"), "mine");

    {
        // Goes out of scope at the closing brace without place ever being called.
        auto dropped = StagingFolder::create(dir / "saves");
        ASSERT_TRUE(dropped);
        dir.write(fs::relative(dropped->path() / "x", dir.path()).string(), "x");
    }
    std::size_t left = 0;
    // W, W_2 and W_3 make three entries; a fourth would be the dropped staging folder still on
    // disk.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "saves")) ++left;
    EXPECT_EQ(left, 3u) << "a folder never placed goes with its writer";
}

TEST(Staging, OnlyTheFoldersOfGoneWritersAreSwept) {
    test::TempDir dir;
    // Left by a writer that was killed: nobody holds its lock.
    dir.write("saves/.quarn-staging-0123456789ab/level.dat", "torn");
    // Begins like a staging folder yet must survive the sweep alongside the real world folder.
    dir.write("saves/.quarn-staging-not-ours/keep", "k");
    dir.write("saves/World/level.dat", "w");
    // Stays open through the sweep, standing for a writer that is still alive.
    auto alive = StagingFolder::create(dir / "saves");
    ASSERT_TRUE(alive);
    sweep_stale_staging(dir / "saves");
    EXPECT_FALSE(fs::exists(dir / "saves/.quarn-staging-0123456789ab"));
    EXPECT_TRUE(fs::exists(alive->path())) << "a living writer's folder stays";
    EXPECT_TRUE(fs::exists(dir / "saves/.quarn-staging-not-ours/keep"));
    EXPECT_TRUE(fs::exists(dir / "saves/World/level.dat"));
}

}  // namespace
}  // namespace quarn
