#include "game/verified.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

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
    out.add((base / "libraries/a.jar").native(), sha, stamp);
    for (const fs::path& refused : {dir / "root2/a.jar", dir / "a.jar", base / "../root2/a.jar", base / "x/./a.jar",
                                    base / "x\nfake.jar", fs::path("root/a.jar")})
        out.add(refused.native(), sha, stamp);
    out.add((base / "libraries/b.jar").native(), "not a digest", stamp);
    EXPECT_EQ(out.size(), 1u);
    const fs::path file = base / "versions/v1/.quarn-verified";
    ASSERT_TRUE(out.save(file));

    VerifiedFiles in(base, "v1");
    ASSERT_TRUE(in.load(file));
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(in.vouches((base / "libraries/a.jar").native(), upper, stamp));
    EXPECT_FALSE(in.vouches((base / "libraries/a.jar").native(), sha1_hex("y"), stamp));
    for (auto changed : {&platform::FileStamp::size, &platform::FileStamp::device, &platform::FileStamp::inode}) {
        auto other = stamp;
        ++(other.*changed);
        EXPECT_FALSE(in.vouches((base / "libraries/a.jar").native(), sha, other));
    }
    for (auto changed : {&platform::FileStamp::modified_ns, &platform::FileStamp::changed_ns}) {
        auto other = stamp;
        ++(other.*changed);
        EXPECT_FALSE(in.vouches((base / "libraries/a.jar").native(), sha, other));
    }
    EXPECT_FALSE(in.vouches((dir / "root2/libraries/a.jar").native(), sha, stamp));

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
        EXPECT_FALSE(again.vouches((base / "libraries/a.jar").native(), sha, stamp));
    }
}

// A record as earlier versions wrote it (any order, any letter case, a path on two lines) is
// taken in; the lines vouched for are written again as they were read, from the record that was
// loaded, whatever has replaced its file since, and those not seen again are dropped.
TEST(VerifiedFiles, KeepsTheLinesOfTheRecordItLoadedThatWereVouchedFor) {
    test::TempDir dir;
    const fs::path base = dir / "root", file = base / "versions/v1/.quarn-verified";
    const std::string a = sha1_hex("a"), b = sha1_hex("b"), c = sha1_hex("c");
    std::string upper_a = a;
    for (char& ch : upper_a) ch = static_cast<char>(std::toupper(ch));
    const auto stamp = [](std::uint64_t inode) {
        return platform::FileStamp{.size = 1, .modified_ns = 5, .changed_ns = 6, .device = 7, .inode = inode};
    };
    dir.write("root/versions/v1/.quarn-verified", "quarn-verified 1 v1\n" + c + " 1 5 6 7 30 assets/c\n" + upper_a +
                                                      " 1 5 6 7 10 libraries/a.jar\n" + b + " 1 5 6 7 19 assets/b\n" + b +
                                                      " 1 5 6 7 20 assets/b\n");
    VerifiedFiles in(base, "v1");
    ASSERT_TRUE(in.load(file));
    EXPECT_TRUE(in.vouches((base / "libraries/a.jar").native(), a, stamp(10)));
    EXPECT_TRUE(in.vouches((base / "assets/b").native(), b, stamp(20)));
    EXPECT_FALSE(in.vouches((base / "assets/b").native(), b, stamp(21)));
    in.add((base / "assets/d").native(), sha1_hex("d"), stamp(40));
    EXPECT_EQ(in.size(), 3u);

    ASSERT_TRUE(write_file_atomic(file, "quarn-verified 1 v1\n"));  // replaced whole by another writer
    ASSERT_TRUE(in.save(file));
    EXPECT_EQ(test::read_text(file), "quarn-verified 1 v1\n" + b + " 1 5 6 7 20 assets/b\n" + sha1_hex("d") +
                                         " 1 5 6 7 40 assets/d\n" + a + " 1 5 6 7 10 libraries/a.jar\n");
    VerifiedFiles again(base, "v1");
    ASSERT_TRUE(again.load(file));
    EXPECT_TRUE(again.vouches((base / "assets/d").native(), sha1_hex("d"), stamp(40)));
    EXPECT_FALSE(again.vouches((base / "assets/c").native(), c, stamp(30)));
}

// A file named by its own digest (an asset object), one named by another file's digest and one
// added twice (its last entry counts) are written as they were added, in the order of their
// paths among the lines kept, and vouched for when read back.
TEST(VerifiedFiles, EveryPathAddedIsWrittenOnceAsItWasAdded) {
    test::TempDir dir;
    const fs::path base = dir / "root", file = base / "versions/v1/.quarn-verified";
    const std::string a = sha1_hex("a"), b = sha1_hex("b"), c = sha1_hex("c");
    const auto stamp = [](std::uint64_t inode) {
        return platform::FileStamp{.size = 1, .modified_ns = 5, .changed_ns = 6, .device = 7, .inode = inode};
    };
    dir.write("root/versions/v1/.quarn-verified", "quarn-verified 1 v1\n" + c + " 1 5 6 7 30 assets/objects/zz\n" + c +
                                                      " 1 5 6 7 31 libraries/x.jar\n");
    VerifiedFiles in(base, "v1");
    ASSERT_TRUE(in.load(file));
    EXPECT_TRUE(in.vouches((base / "assets/objects/zz").native(), c, stamp(30)));
    EXPECT_TRUE(in.vouches((base / "libraries/x.jar").native(), c, stamp(31)));
    const std::string own = "assets/objects/" + a.substr(0, 2) + "/" + a, others = "assets/objects/" + b.substr(0, 2) + "/" + a;
    in.add((base / own).native(), a, stamp(10));
    in.add((base / others).native(), b, stamp(11));
    in.add((base / "libraries/x.jar").native(), a, stamp(12));
    in.add((base / "libraries/x.jar").native(), b, stamp(13));
    in.add((base / "top.jar").native(), c, stamp(14));
    in.add((base / "assets/objects/zy").native(), c, stamp(15));  // a folder that begins the objects' folders
    EXPECT_EQ(in.size(), 6u);
    ASSERT_TRUE(in.save(file));

    std::vector<std::pair<std::string, std::string>> lines = {{own, a + " 1 5 6 7 10 "}, {others, b + " 1 5 6 7 11 "},
                                                              {"assets/objects/zz", c + " 1 5 6 7 30 "},
                                                              {"libraries/x.jar", b + " 1 5 6 7 13 "}, {"top.jar", c + " 1 5 6 7 14 "},
                                                              {"assets/objects/zy", c + " 1 5 6 7 15 "}};
    std::ranges::sort(lines);
    std::string expected = "quarn-verified 1 v1\n";
    for (const auto& [path, said] : lines) expected += said + path + "\n";
    EXPECT_EQ(test::read_text(file), expected);
    VerifiedFiles again(base, "v1");
    ASSERT_TRUE(again.load(file));
    EXPECT_TRUE(again.vouches((base / own).native(), a, stamp(10)));
    EXPECT_TRUE(again.vouches((base / others).native(), b, stamp(11)));
    EXPECT_TRUE(again.vouches((base / "libraries/x.jar").native(), b, stamp(13)));
    EXPECT_FALSE(again.vouches((base / "libraries/x.jar").native(), a, stamp(12)));
    EXPECT_TRUE(again.vouches((base / "top.jar").native(), c, stamp(14)));
}

// A record of thousands of files (a large asset index) is written whole and read back whole.
TEST(VerifiedFiles, ARecordOfManyFilesIsWrittenWhole) {
    test::TempDir dir;
    const fs::path base = dir / "root", file = base / "versions/v1/.quarn-verified";
    const auto path_of = [&](int i) { return (base / "assets/objects" / std::to_string(i % 256) / ("object-" + std::to_string(i))).native(); };
    const auto stamp_of = [](int i) {
        return platform::FileStamp{.size = static_cast<std::uint64_t>(i), .modified_ns = 5, .changed_ns = 6, .device = 7,
                                   .inode = static_cast<std::uint64_t>(i) + 100};
    };
    constexpr int kFiles = 8000;  // several hundred kilobytes of lines
    VerifiedFiles out(base, "v1");
    for (int i = 0; i < kFiles; ++i) out.add(path_of(i), sha1_hex(std::to_string(i)), stamp_of(i));
    ASSERT_TRUE(out.save(file));
    const std::string text = test::read_text(file);
    EXPECT_GT(text.size(), 600u * 1024);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kFiles + 1);
    VerifiedFiles in(base, "v1");
    ASSERT_TRUE(in.load(file));
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(in.vouches(path_of(i), sha1_hex(std::to_string(i)), stamp_of(i))) << i;
    EXPECT_EQ(in.size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace quarn
