/*
 * Tests how a data root is chosen from the executable's path. portable_root_of looks only in the
 * program's own folder. There a `.minecraft` folder wins over a `versions` folder, and a
 * `.minecraft` that is a plain file counts for nothing. default_root_of returns that portable root
 * when there is one, else `.quarn` under the data folder.
 */
#include "lib/root_discovery.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(RootDiscovery, ProbesTheProgramFolder) {
    struct Case {
        const char* name;
        bool minecraft_dir, minecraft_file, versions_dir;
        const char* portable;  // relative to the program folder; nullptr for none
    };
    // The "both" case shows `.minecraft` winning over `versions`. The file cases show that a plain
    // file named `.minecraft` is passed over, leaving `versions` alone to decide.
    const Case cases[] = {
        {"both", true, false, true, ".minecraft"},
        {"only versions", false, false, true, ""},
        {"only .minecraft", true, false, false, ".minecraft"},
        {".minecraft is a file", false, true, false, nullptr},
        {".minecraft file and versions", false, true, true, ""},
        {"neither", false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        // A new TempDir for each case, so folders made for one case never reach the next.
        TempDir dir;
        const fs::path exe = dir / "bin/quarn";
        dir.write("bin/quarn", "");
        if (c.minecraft_dir) dir.mkdir("bin/.minecraft");
        if (c.minecraft_file) dir.write("bin/.minecraft", "not a folder");
        if (c.versions_dir) dir.mkdir("bin/versions");
        const fs::path data = dir / "data";

        auto portable = portable_root_of(exe);
        if (!c.portable) {
            EXPECT_FALSE(portable.has_value()) << c.name;
            EXPECT_EQ(default_root_of(exe, data), data / ".quarn") << c.name;
        } else {
            // An empty portable means the program folder itself, as when only `versions` is
            // present.
            const fs::path want = std::string(c.portable).empty() ? dir / "bin" : dir / "bin" / c.portable;
            ASSERT_TRUE(portable.has_value()) << c.name;
            EXPECT_EQ(*portable, want) << c.name;
            EXPECT_EQ(default_root_of(exe, data), want) << c.name;
        }
    }
}

TEST(RootDiscovery, FallsBackWithoutExecutableOrDataFolder) {
    EXPECT_FALSE(portable_root_of(std::nullopt).has_value());
    // With neither path known, the root falls back to `.quarn` relative to the working directory.
    EXPECT_EQ(default_root_of(std::nullopt, std::nullopt), fs::path("./.quarn"));
    EXPECT_EQ(default_root_of(std::nullopt, fs::path("/home/u/.local/share")), fs::path("/home/u/.local/share/.quarn"));
}

TEST(RootDiscovery, FollowsLinksToFolders) {
    TempDir dir;
    dir.mkdir("elsewhere/game");
    dir.write("bin/quarn", "");
    // The link's target lies outside the program folder, yet the root returned is the link path,
    // not the target.
    fs::create_directory_symlink(dir / "elsewhere/game", dir / "bin/.minecraft");
    EXPECT_EQ(portable_root_of(dir / "bin/quarn"), dir / "bin/.minecraft");
}

}  // namespace
}  // namespace quarn::lib
