#include "util/zip.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/paths.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

TEST(Zip, WritesAndReadsStoredDeflatedAndFileEntries) {
    TempDir dir;
    const std::string big(100000, 'z');
    const fs::path src = dir.write("src.txt", "from a file");
    {
        auto w = ZipWriter::create(dir / "out/a.zip");
        ASSERT_TRUE(w.has_value()) << w.error().message;
        ASSERT_TRUE(w->add("pack.mcmeta", "{}", ZipMethod::store));
        ASSERT_TRUE(w->add("assets/big.txt", big));
        ASSERT_TRUE(w->add_dir("empty/"));
        ASSERT_TRUE(w->add_file("files/中文.txt", src));
        ASSERT_TRUE(w->finish());
    }
    auto r = ZipReader::open(dir / "out/a.zip");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto entries = r->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "pack.mcmeta");
    EXPECT_EQ(entries[1].size, big.size());
    EXPECT_TRUE(entries[2].is_dir());
    EXPECT_EQ(entries[3].name, "files/中文.txt");
    EXPECT_EQ(r->read("assets/big.txt").value(), big);
    EXPECT_EQ(r->read("files/中文.txt").value(), "from a file");
    EXPECT_EQ(r->read("missing").value(), std::nullopt);
    EXPECT_FALSE(r->read(entries[1], 1000).has_value());  // over the limit

    // The stored entry really is stored: its bytes appear as they are in the archive.
    EXPECT_NE(read_text(dir / "out/a.zip").find("{}"), std::string::npos);
    EXPECT_EQ(read_text(dir / "out/a.zip").find(std::string(1000, 'z')), std::string::npos);
}

TEST(Zip, EntriesCanCarryAFixedTime) {
    // Dated by the writer rather than by the clock, the same entries make the same archive
    // whenever they are written (a fixture that builds one archive twice serves one digest).
    test::TempDir dir;
    const std::time_t when = 1577836800;
    const fs::path source = dir.write("source.txt", "from a file");
    auto w = ZipWriter::create(dir / "a.zip");
    ASSERT_TRUE(w);
    w->set_entry_time(when);
    ASSERT_TRUE(w->add("x.txt", "x"));
    ASSERT_TRUE(w->add_file("f.txt", source));
    ASSERT_TRUE(w->add_dir("d"));
    ASSERT_TRUE(w->finish());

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
    EXPECT_EQ(headers, 3);
}

TEST(Zip, UnfinishedWriterLeavesTargetUntouched) {
    TempDir dir;
    const fs::path target = dir.write("a.zip", "previous");
    {
        auto w = ZipWriter::create(target);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->add("x", "y"));
    }
    EXPECT_EQ(read_text(target), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// What a writer killed while libzip wrote its archive leaves (its hidden work name with libzip's
// suffix), and one killed between libzip's rename and its own, goes with the next writer of the
// folder, but only once no writer of the folder is alive: one at work may be writing either.
TEST(Zip, LeftoversOfKilledWritersGoWithTheNextWriterOfTheFolder) {
    TempDir dir;
    const std::vector<std::string> leftovers = {".quarn-zip-0123456789ab.zip.Ab12Cd", ".quarn-zip-ba9876543210.zip"};
    const std::vector<std::string> players = {"x.zip.before", ".quarn-zip-notmine.zip", "mine.zip.orig12"};
    for (const auto& name : players) dir.write("exports/" + name, "the player's");
    const auto plant = [&] {
        for (const auto& name : leftovers) dir.write("exports/" + name, "torn");
    };
    plant();
    {
        auto alive = ZipWriter::create(dir / "exports/a.zip");
        ASSERT_TRUE(alive) << alive.error().message;
        EXPECT_FALSE(fs::exists(dir / "exports" / leftovers[0])) << "a writer sweeps what killed writers left";
        EXPECT_FALSE(fs::exists(dir / "exports" / leftovers[1]));
        plant();  // as the living writer's own work would look
        auto beside = ZipWriter::create(dir / "exports/b.zip");
        ASSERT_TRUE(beside) << beside.error().message;
        ASSERT_TRUE(beside->add("b", "b"));
        ASSERT_TRUE(beside->finish());
        for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(dir / "exports" / name)) << name << " of a living writer";
        ASSERT_TRUE(alive->add("a", "a"));
        ASSERT_TRUE(alive->finish());
    }
    auto next = ZipWriter::create(dir / "exports/c.zip");
    ASSERT_TRUE(next && next->finish());
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / "exports" / name)) << name;
    for (const auto& name : players) EXPECT_EQ(read_text(dir / "exports" / name), "the player's") << name;
    EXPECT_EQ(test::entry_names(dir / "exports"),
              (std::vector<std::string>{".quarn-zip-notmine.zip", "a.zip", "b.zip", "c.zip", "mine.zip.orig12", "x.zip.before"}));
}

TEST(Zip, EmptyArchiveIsWrittenAndReadable) {
    TempDir dir;
    auto w = ZipWriter::create(dir / "e.zip");
    ASSERT_TRUE(w && w->finish());
    auto r = ZipReader::open(dir / "e.zip");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->count(), 0u);
}

TEST(Zip, ExtractionStaysInsideItsFolder) {
    TempDir dir;
    {
        auto w = ZipWriter::create(dir / "evil.zip");
        ASSERT_TRUE(w && w->add("../escape.txt", "bad") && w->add("/abs.txt", "bad") &&
                    w->add("ok/inner.txt", "good") && w->add("sub/", "") && w->finish());
    }
    auto r = ZipReader::open(dir / "evil.zip");
    ASSERT_TRUE(r.has_value());
    const fs::path out = dir.mkdir("out");
    int written = 0, refused = 0;
    for (const auto& e : r->entries()) {
        auto p = r->extract_under(e, out, e.name);
        if (p) ++written;
        else ++refused;
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(read_text(out / "ok/inner.txt"), "good");
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST(Zip, OpensArchivesHeldInMemoryAndRefusesOthers) {
    TempDir dir;
    {
        auto w = ZipWriter::create(dir / "m.zip");
        ASSERT_TRUE(w && w->add("a", "1") && w->finish());
    }
    auto mem = ZipReader::open_bytes(read_text(dir / "m.zip"));
    ASSERT_TRUE(mem.has_value()) << mem.error().message;
    EXPECT_EQ(mem->read("a").value(), "1");

    EXPECT_FALSE(ZipReader::open_bytes("not a zip").has_value());
    auto bad = ZipReader::open(dir.write("x.zip", "not a zip either"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("x.zip"), std::string::npos);
}

// libzip's failures reach the player in their words; the library's English is kept for the log.
TEST(Zip, FailuresAreToldInThePlayersWordsWithTheLibrarysTextAsDetail) {
    TempDir dir;
    std::string whole;
    {
        auto w = ZipWriter::create(dir / "w.zip");
        ASSERT_TRUE(w && w->add("data.txt", std::string(4000, 'q'), ZipMethod::store) && w->finish());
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
