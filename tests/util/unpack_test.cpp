// The one extraction routine of every pack format and world archive: hostile entries skipped,
// limits checked before anything is written, nothing written outside the target.
#include "util/unpack.hpp"

#include <gtest/gtest.h>

#include <map>

#include "content/raw_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Chooses every entry and keeps its name unchanged as the output path.
std::optional<std::string> everything(std::string_view name) { return std::string(name); }

TEST(Unpack, LinksAndNamesWithControlCharactersAreSkipped) {
    test::TempDir dir;
    // In a raw_zip entry, a third field of true makes the entry a symbolic link whose content is
    // its target.
    const fs::path archive = dir.write(
        "a.zip", test::raw_zip({{"ok.txt", "ok"},
                                {"line\nbreak.txt", "x"},
                                {"carriage\rreturn.txt", "x"},
                                {"tab\there.txt", "x"},
                                {"del\x7f.txt", "x"},
                                {"next\xc2\x85line.txt", "x"},
                                {"csi\xc2\x9b.txt", "x"},
                                {"dir\n/inner.txt", "x"},
                                {"link", (dir / "outside").string(), true},
                                {"sub/link", "../..", true},
                                {"名字 with space.txt", "fine"}}));
    auto r = unpack_archive(archive, dir / "out", everything);
    ASSERT_TRUE(r) << r.error().message;
    // Nine are refused. Seven names hold a line feed, carriage return, tab, DEL, U+0085, U+009B,
    // or a line feed in a folder part. The other two are the links: one to an absolute path and
    // one climbing out through "../..".
    EXPECT_EQ(r->refused, 9u);
    EXPECT_EQ(r->written, (std::vector<std::string>{"ok.txt", "名字 with space.txt"}));
    // tree lists "file" with its content, or "dir"; nothing else appears, so no refused entry left
    // even a partial file behind.
    EXPECT_EQ(test::tree(dir / "out"),
              (std::map<std::string, std::string>{{"ok.txt", "file ok"}, {"名字 with space.txt", "file fine"}}));
}

TEST(Unpack, NamesThatLeaveTheFolderAreRefusedAndFolderEntriesMakeNoFile) {
    test::TempDir dir;
    const fs::path archive = test::make_zip(
        dir / "evil.zip", {{"../escape.txt", "bad"}, {"/abs.txt", "bad"}, {"C:/drive.txt", "bad"}, {"ok/inner.txt", "good"}, {"sub/", ""}});
    auto r = unpack_archive(archive, dir / "out", everything);
    ASSERT_TRUE(r) << r.error().message;
    // Three are refused: a parent step, an absolute path and a drive letter. The folder entry
    // "sub/" is neither refused nor counted as written.
    EXPECT_EQ(r->refused, 3u);
    EXPECT_EQ(r->written, std::vector<std::string>{"ok/inner.txt"});
    // There is no "sub" in the tree, so a folder entry creates nothing; "ok" exists only because
    // "ok/inner.txt" needs it.
    EXPECT_EQ(test::tree(dir / "out"), (std::map<std::string, std::string>{{"ok", "dir"}, {"ok/inner.txt", "file good"}}));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST(Unpack, TooManyEntriesOrTooManyBytesAreRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    std::vector<test::RawEntry> many;
    for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), ""});
    const fs::path crowded = dir.write("many.zip", test::raw_zip(many));
    // Fifty entries fail against a limit of 49, while the limit of 50 below succeeds, so the limit
    // is inclusive.
    auto r = unpack_archive(crowded, dir / "out", everything, ExtractLimit{.max_entries = 49});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "压缩包中的条目过多（50 个），疑似损坏或恶意的压缩包，已停止解压");
    // The count is checked before the target folder is even created.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(unpack_archive(crowded, dir / "out", everything, ExtractLimit{.max_entries = 50}));

    // Declared sizes decide, before a byte is read: 2 x 3.75 GiB against the 1 GiB floor.
    const fs::path bomb = dir.write("bomb.zip", test::raw_zip({{"a.bin", "tiny", false, 0xF0000000u},
                                                                {"b.bin", "tiny", false, 0xF0000000u}}));
    // Uses the default limit. The message gives the declared sum, 2 x 0xF0000000 = 8053063680
    // bytes, not what the tiny data would inflate to.
    auto big = unpack_archive(bomb, dir / "bomb", everything);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message,
              "压缩包解压后的大小（8053063680 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压");
    EXPECT_FALSE(fs::exists(dir / "bomb"));
    // check_unpack refuses the same archive.
    EXPECT_FALSE(check_unpack(bomb, everything));
    // Entries that are not chosen do not count towards the bytes.
    EXPECT_TRUE(check_unpack(bomb, [](std::string_view) { return std::optional<std::string>(); }));

    // Zip64 sizes whose sum passes 2^64 do not wrap round to a small total.
    const std::vector<std::vector<test::RawEntry>> wrapping{
        {{"a.bin", "tiny", false, UINT64_MAX}, {"b.bin", "x"}},
        {{"a.bin", "tiny", false, std::uint64_t{1} << 63}, {"b.bin", "tiny", false, std::uint64_t{1} << 63}},
    };
    // UINT64_MAX plus more bytes, and 2^63 plus 2^63, both pass 2^64. Each archive must still be
    // refused as too large by both routines.
    for (const auto& entries : wrapping) {
        const fs::path wraps = dir.write("wraps.zip", test::raw_zip(entries));
        EXPECT_FALSE(check_unpack(wraps, everything)) << entries[0].declared;
        auto r = unpack_archive(wraps, dir / "wraps", everything);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("压缩包解压后的大小（")) << r.error().message;
        EXPECT_FALSE(fs::exists(dir / "wraps"));
    }
}

TEST(Unpack, AFolderThePlayerLinkedIntoTheTargetIsFilledLikeAnyOther) {
    // A config folder shared between instances through a link: the pack's files go into it.
    test::TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "shared");
    // out/config is a link made on disk before unpacking, unlike the link entries of the first
    // test, which come from the archive.
    fs::create_directory_symlink(dir / "shared", dir / "out/config");
    const fs::path archive = dir.write("a.zip", test::raw_zip({{"config/mod.toml", "x"}, {"good.txt", "g"}}));
    auto r = unpack_archive(archive, dir / "out", everything);
    ASSERT_TRUE(r) << r.error().message;
    // Nothing is refused: the existing link is followed, and the file lands in the shared folder.
    EXPECT_EQ(r->refused, 0u);
    EXPECT_EQ(test::read_text(dir / "shared/mod.toml"), "x");
    EXPECT_TRUE(fs::is_symlink(dir / "out/config"));
    EXPECT_EQ(test::read_text(dir / "out/good.txt"), "g");
}

TEST(Unpack, OnlyARegularFileOpensAsAnArchive) {
    test::TempDir dir;
    // A character device and a folder: neither is a regular file, so both are refused at open.
    for (const std::string& path : std::vector<std::string>{"/dev/zero", dir.path().string()}) {
        auto r = ZipReader::open(path);
        ASSERT_FALSE(r) << path;
        EXPECT_NE(r.error().message.find("无法打开压缩包"), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace quarn
