#include "game/verified.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Only plain paths under the base are recorded, and a record read back vouches for a file only
// with its exact stamp and SHA-1 (in any letter case).
TEST(VerifiedFiles, RecordsPathsUnderTheBaseAndVouchesOnlyForExactStamps) {
    test::TempDir dir;
    const fs::path base = dir / "root";
    const std::string sha = sha1_hex("x");
    const platform::FileStamp stamp{.size = 1, .modified_ns = 5, .changed_ns = 6, .device = 7, .inode = 8};

    VerifiedFiles out(base, "v1");
    out.add(base / "libraries/a.jar", sha, stamp);
    for (const fs::path& refused : {dir / "root2/a.jar", dir / "a.jar", base / "../root2/a.jar", base / "x/./a.jar",
                                    base / "x\nfake.jar", fs::path("root/a.jar")})
        out.add(refused, sha, stamp);
    out.add(base / "libraries/b.jar", "not a digest", stamp);
    EXPECT_EQ(out.size(), 1u);
    const fs::path file = base / "versions/v1/.quarn-verified";
    ASSERT_TRUE(out.save(file));

    VerifiedFiles in(base, "v1");
    ASSERT_TRUE(in.load(file));
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(in.vouches(base / "libraries/a.jar", upper, stamp));
    EXPECT_FALSE(in.vouches(base / "libraries/a.jar", sha1_hex("y"), stamp));
    for (auto changed : {&platform::FileStamp::size, &platform::FileStamp::device, &platform::FileStamp::inode}) {
        auto other = stamp;
        ++(other.*changed);
        EXPECT_FALSE(in.vouches(base / "libraries/a.jar", sha, other));
    }
    for (auto changed : {&platform::FileStamp::modified_ns, &platform::FileStamp::changed_ns}) {
        auto other = stamp;
        ++(other.*changed);
        EXPECT_FALSE(in.vouches(base / "libraries/a.jar", sha, other));
    }
    EXPECT_FALSE(in.vouches(dir / "root2/libraries/a.jar", sha, stamp));

    // Nothing new: the record is left as it is.
    const auto written = fs::last_write_time(file);
    fs::last_write_time(file, written - std::chrono::hours(1));
    ASSERT_TRUE(in.save(file));
    EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));

    // Another owner, an empty file, a missing final newline: not taken in.
    VerifiedFiles other(base, "v2");
    EXPECT_FALSE(other.load(file));
    for (const std::string& text : {std::string(), std::string("quarn-verified 1 v1\n") + sha + " 1 5 6 7 8 libraries/a.jar"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        VerifiedFiles again(base, "v1");
        EXPECT_FALSE(again.load(file)) << text;
        EXPECT_FALSE(again.vouches(base / "libraries/a.jar", sha, stamp));
    }
}

}  // namespace
}  // namespace quarn
