#include "util/zip.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/paths.hpp"
#include "util/zip_files.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

TEST(Zip, WritesStoredDeflatedAndListedEntriesThatReadBack) {
    TempDir dir;
    const std::string big(100000, 'z');
    dir.write("src/中文.txt", "from a file");
    dir.write("src/sub/deeper.txt", "below");
    ZipContent content;
    content.add_bytes("pack.mcmeta", "{}", ZipPacking::store);
    content.add_bytes("assets/big.txt", big);
    content.add_bytes("empty/", "");
    ASSERT_TRUE(content.add_folder(dir / "src", "files"));
    ASSERT_TRUE(content.add_folder(dir / "not-there", "none"));  // adds nothing
    ASSERT_EQ(content.size(), 5u);
    ASSERT_TRUE(write_zip(dir / "out/a.zip", content, std::time(nullptr)));

    auto r = ZipReader::open(dir / "out/a.zip");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto entries = r->entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "pack.mcmeta");
    EXPECT_EQ(entries[1].size, big.size());
    EXPECT_TRUE(entries[2].is_dir());
    std::vector<std::string> listed = {std::string(entries[3].name), std::string(entries[4].name)};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"files/sub/deeper.txt", "files/中文.txt"}));
    EXPECT_EQ(r->read("assets/big.txt").value(), big);
    EXPECT_EQ(r->read("files/中文.txt").value(), "from a file");
    EXPECT_EQ(r->read("files/sub/deeper.txt").value(), "below");
    EXPECT_EQ(r->read("missing").value(), std::nullopt);
    EXPECT_FALSE(r->read(entries[1], 1000).has_value());  // over the limit

    // The stored entry really is stored: its bytes appear as they are in the archive.
    EXPECT_NE(read_text(dir / "out/a.zip").find("{}"), std::string::npos);
    EXPECT_EQ(read_text(dir / "out/a.zip").find(std::string(1000, 'z')), std::string::npos);
}

TEST(Zip, EntriesCarryTheGivenTime) {
    // Dated by the writer rather than by the clock or the files, the same entries make the same
    // archive whenever they are written (a fixture that builds one archive twice serves one digest).
    TempDir dir;
    const std::time_t when = 1577836800;
    dir.write("files/f.txt", "from a file");
    ZipContent content;
    content.add_bytes("x.txt", "x");
    ASSERT_TRUE(content.add_folder(dir / "files", "d"));
    ASSERT_TRUE(write_zip(dir / "a.zip", content, when));

    std::tm tm{};
    localtime_r(&when, &tm);
    const unsigned dos_time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    const unsigned dos_date = ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
    const std::string bytes = read_text(dir / "a.zip");
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    int headers = 0;
    for (auto at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
        ++headers;
        EXPECT_EQ(u16(at + 10), dos_time);
        EXPECT_EQ(u16(at + 12), dos_date);
    }
    EXPECT_EQ(headers, 2);
    ASSERT_TRUE(write_zip(dir / "b.zip", content, when));
    EXPECT_EQ(read_text(dir / "b.zip"), bytes);
}

// Folders nested deeper than an entry's name can say (its length is 16 bits) are refused when
// they are listed: a name cut short would make an archive that reports success and cannot be read.
TEST(Zip, AFileNamedLongerThanAnEntryCanSayIsRefusedNeverCut) {
    TempDir dir;
    const std::string part(250, 'd');
    constexpr int kDepth = 270;  // 67,770 bytes of path below the folder
    fs::create_directories(dir / "world");
    {
        int fd = ::open((dir / "world").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < kDepth; ++i) {
            ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        const int file = ::openat(fd, "level.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(fd);
    }
    ZipContent content;
    const auto r = content.add_folder(dir / "world", "world");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("路径太长，无法放入压缩包：")) << r.error().message;
    EXPECT_LE(r.error().message.size(), 200u);
    // The tree is deeper than a path may name: it goes level by level, from the bottom.
    std::vector<int> way{::open((dir / "world").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < kDepth; ++i) way.push_back(::openat(way.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::unlinkat(way.back(), "level.dat", 0);
    for (int i = kDepth; i > 0; --i) {
        ::close(way[i]);
        ::unlinkat(way[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(way[0]);
}

TEST(Zip, AWriteThatFailsLeavesTheTargetAsItWasAndNothingBeside) {
    TempDir dir;
    const fs::path target = dir.write("out/a.zip", "previous");
    dir.write("files/f.txt", "listed, then a folder made at its name");
    ZipContent content;
    content.add_bytes("x", "y");
    ASSERT_TRUE(content.add_folder(dir / "files", "files"));
    // Anything but a regular file at a listed file's name fails the archive.
    fs::remove(dir / "files/f.txt");
    fs::create_directory(dir / "files/f.txt");
    auto r = write_zip(target, content, std::time(nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "文件在写入压缩包时被替换：" + (dir / "files/f.txt").string());
    EXPECT_EQ(read_text(target), "previous");
    EXPECT_EQ(test::entry_names(dir / "out"), std::vector<std::string>{"a.zip"});
}

// What is listed is read when the archive is written, as it is then: a file renamed over a listed
// one is packed with what it now holds, and a file gone since is left out.
TEST(Zip, ListedFilesArePackedAsTheyAreWhenRead) {
    TempDir dir;
    dir.write("files/kept.txt", "kept");
    dir.write("files/saved.dat", "before");
    dir.write("files/saved.dat.tmp", std::string(100000, 's'));
    dir.write("files/gone.txt", "listed, then removed");
    ZipContent content;
    ASSERT_TRUE(content.add_folder(dir / "files", "files"));
    ASSERT_EQ(content.size(), 4u);
    fs::rename(dir / "files/saved.dat.tmp", dir / "files/saved.dat");
    fs::remove(dir / "files/gone.txt");
    ASSERT_TRUE(write_zip(dir / "a.zip", content, std::time(nullptr)));
    auto z = ZipReader::open(dir / "a.zip");
    ASSERT_TRUE(z) << z.error().message;
    std::vector<std::string> names;
    for (const ZipEntry& e : z->entries()) names.emplace_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"files/kept.txt", "files/saved.dat"}));
    EXPECT_EQ(z->read("files/saved.dat").value(), std::string(100000, 's'));
    EXPECT_EQ(z->read("files/kept.txt").value(), "kept");
}

// What killed writers left goes with the next writer of the folder: the temporary files of its
// target (of every target, in a folder whose archives are new names each time) that no living
// writer holds, and the work files of earlier versions (".quarn-zip-…"), which carry no lock of
// their own, only once no writer of the folder is alive. Nothing of the player's that only looks
// alike is ever taken.
TEST(Zip, LeftoversOfKilledWritersGoWithTheNextWriterOfTheFolder) {
    TempDir dir;
    const fs::path folder = dir.mkdir("exports");
    const std::vector<std::string> old_work = {".quarn-zip-0123456789ab.zip.Ab12Cd", ".quarn-zip-ba9876543210.zip"};
    const std::string mine = "a.zip.0123456789ab.part", other = "b.zip.0123456789ab.part", held = "c.zip.ba9876543210.part";
    const std::vector<std::string> players = {"x.zip.before", ".quarn-zip-notmine.zip", "mine.zip.orig12", "a.zip.part",
                                              "a.zip.0123456789AB.part"};
    for (const auto& name : players) dir.write("exports/" + name, "the player's");
    const auto plant = [&] {
        for (const auto& name : old_work) dir.write("exports/" + name, "torn");
        for (const auto& name : {mine, other}) dir.write("exports/" + name, "torn");
    };
    // A living writer's temporary file holds its lock.
    dir.write("exports/" + held, "being written");
    const int writing = ::open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_SH), 0);
    const auto present = [&](const std::string& name) { return fs::exists(folder / name); };
    ZipContent content;
    content.add_bytes("a", "a");

    // Another writer at work in the folder: the old work files may be its own.
    plant();
    {
        const int other_writer = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(other_writer, LOCK_SH), 0);
        ASSERT_TRUE(write_zip(folder / "a.zip", content, std::time(nullptr)));
        ::close(other_writer);
    }
    for (const auto& name : old_work) EXPECT_TRUE(present(name)) << name;
    EXPECT_FALSE(present(mine));
    EXPECT_TRUE(present(other)) << "another target's";

    // Alone, of its own target.
    plant();
    ASSERT_TRUE(write_zip(folder / "a.zip", content, std::time(nullptr)));
    for (const auto& name : old_work) EXPECT_FALSE(present(name)) << name;
    EXPECT_FALSE(present(mine));
    EXPECT_TRUE(present(other));

    // Of the whole folder.
    plant();
    ASSERT_TRUE(write_zip(folder / "a.zip", content, std::time(nullptr), ZipLeftovers::of_folder));
    for (const auto& name : {mine, other}) EXPECT_FALSE(present(name)) << name;

    EXPECT_TRUE(present(held)) << "a living writer's";
    ::close(writing);
    for (const auto& name : players) EXPECT_EQ(read_text(folder / name), "the player's") << name;
}

TEST(Zip, EmptyArchiveIsWrittenAndReadable) {
    TempDir dir;
    ASSERT_TRUE(write_zip(dir / "e.zip", ZipContent(), std::time(nullptr)));
    auto r = ZipReader::open(dir / "e.zip");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->count(), 0u);
}

TEST(Zip, OpensArchivesHeldInMemoryAndRefusesOthers) {
    TempDir dir;
    test::make_zip(dir / "m.zip", {{"a", "1"}});
    auto mem = ZipReader::open_bytes(read_text(dir / "m.zip"));
    ASSERT_TRUE(mem.has_value()) << mem.error().message;
    EXPECT_EQ(mem->read("a").value(), "1");

    EXPECT_FALSE(ZipReader::open_bytes("not a zip").has_value());
    auto bad = ZipReader::open(dir.write("x.zip", "not a zip either"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("x.zip"), std::string::npos);
}

// A reader's failures reach the player in their words; what exactly was wrong is kept for the log.
TEST(Zip, FailuresAreToldInThePlayersWordsWithWhatWasWrongAsDetail) {
    TempDir dir;
    std::string whole;
    {
        ZipContent content;
        content.add_bytes("data.txt", std::string(4000, 'q'), ZipPacking::store);
        ASSERT_TRUE(write_zip(dir / "w.zip", content, std::time(nullptr)));
        whole = read_text(dir / "w.zip");
    }
    std::string flipped = whole;  // one byte of the stored entry's data changed: its CRC fails
    flipped[flipped.find("qqqq") + 100] = 'x';

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"not a zip", "plain text, no archive here", "不是 zip 压缩包"},
        {"cut short", whole.substr(0, whole.size() - 10), "不是 zip 压缩包"},
        {"damaged entry", flipped, "压缩包中的数据已损坏"},
    };
    for (const auto& c : cases) {
        Result<std::optional<std::string>> got = [&]() -> Result<std::optional<std::string>> {
            auto z = ZipReader::open(dir.write("case.zip", c.bytes));
            if (!z) return std::unexpected(z.error());
            return z->read("data.txt");
        }();
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().message.find(c.reason), std::string::npos) << c.name << ": " << got.error().message;
        for (const char* english : {"Not a zip", "CRC", "error", "archive"})
            EXPECT_EQ(got.error().message.find(english), std::string::npos) << c.name << ": " << got.error().message;
        EXPECT_FALSE(got.error().detail.empty()) << c.name;
    }
}

}  // namespace
}  // namespace quarn
