// The archive reader: archives written by hand in each layout a jar or a pack can have (stored and
// deflated entries, data descriptors, ZIP64 records, a stub before the archive) read whole, into
// memory and unpacked to files, and damaged or hostile archives refused either way.
#include "util/zip.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "game/mods.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
namespace quarn {
namespace {

namespace fs = std::filesystem;

void put16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string deflate_raw(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Item {
    std::string name, data;
    bool deflated = true;
    std::string comment;  // the entry's comment in its directory record
    // Bytes packed elsewhere by `method`, written as they are (`data` is what they hold).
    std::optional<std::pair<std::uint16_t, std::string>> packed = std::nullopt;
};

struct Layout {
    bool descriptors = false;  // sizes and CRC after the data, zero in the local header
    bool zip64 = false;        // every size and offset in ZIP64 records
    std::string stub;          // bytes before the archive (offsets stay relative to the archive)
};

// An archive in the given layout, written field by field.
std::string build(const std::vector<Item>& items, const Layout& layout) {
    std::string body, dir;
    for (const auto& it : items) {
        const std::string packed = it.packed ? it.packed->second : it.deflated ? deflate_raw(it.data) : it.data;
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), it.data.size()));
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        const std::uint16_t flags = layout.descriptors ? 0x8 : 0;
        const std::uint16_t method = it.packed ? it.packed->first : it.deflated ? 8 : 0;
        std::string local_extra;
        if (layout.zip64) {
            put16(local_extra, 1);
            put16(local_extra, 16);
            put64(local_extra, layout.descriptors ? 0 : it.data.size());
            put64(local_extra, layout.descriptors ? 0 : packed.size());
        }
        put32(body, 0x04034b50);
        put16(body, 45);
        put16(body, flags);
        put16(body, method);
        put32(body, 0);
        put32(body, layout.descriptors ? 0 : crc);
        put32(body, layout.zip64 ? 0xFFFFFFFF : layout.descriptors ? 0 : static_cast<std::uint32_t>(packed.size()));
        put32(body, layout.zip64 ? 0xFFFFFFFF : layout.descriptors ? 0 : static_cast<std::uint32_t>(it.data.size()));
        put16(body, static_cast<std::uint32_t>(it.name.size()));
        put16(body, static_cast<std::uint32_t>(local_extra.size()));
        body += it.name + local_extra + packed;
        if (layout.descriptors) {
            put32(body, 0x08074b50);
            put32(body, crc);
            if (layout.zip64) {
                put64(body, packed.size());
                put64(body, it.data.size());
            } else {
                put32(body, static_cast<std::uint32_t>(packed.size()));
                put32(body, static_cast<std::uint32_t>(it.data.size()));
            }
        }
        std::string extra;
        if (layout.zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, it.data.size());
            put64(extra, packed.size());
            put64(extra, offset);
        }
        put32(dir, 0x02014b50);
        put16(dir, 45);
        put16(dir, 45);
        put16(dir, flags);
        put16(dir, method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
        put32(dir, layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(it.data.size()));
        put16(dir, static_cast<std::uint32_t>(it.name.size()));
        put16(dir, static_cast<std::uint32_t>(extra.size()));
        put16(dir, static_cast<std::uint32_t>(it.comment.size()));
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, layout.zip64 ? 0xFFFFFFFF : offset);
        dir += it.name + extra + it.comment;
    }
    const std::uint64_t dir_at = body.size();
    std::string out = layout.stub + body + dir;
    if (layout.zip64) {
        const std::uint64_t z64_at = dir_at + dir.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, dir.size());
        put64(out, dir_at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, z64_at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, layout.zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put16(out, layout.zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir.size()));
    put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir_at));
    put16(out, 7);
    out += "comment";
    return out;
}

const std::string kToml = "[[mods]]\nmodId=\"demo\"\nversion=\"${file.jarVersion}\"\ndisplayName=\"Demo\"\n";
const std::string kIcon = "\x89PNG" + std::string(5000, 'i');

std::vector<Item> jar_items() {
    std::vector<Item> items;
    for (int i = 0; i < 50; ++i) items.push_back({"com/demo/C" + std::to_string(i) + ".class", std::string(300, 'c')});
    items.push_back({"META-INF/mods.toml", kToml});
    items.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nImplementation-Version: 3.1\n", false});
    items.push_back({"logo.png", kIcon, false});
    items.push_back({"empty.txt", ""});
    return items;
}

// Each layout a jar can have.
const struct NamedLayout {
    const char* what;
    Layout layout;
} kLayouts[] = {
    {"plain", {}},
    {"data descriptors", {true, false, ""}},
    {"zip64", {false, true, ""}},
    {"zip64 with data descriptors", {true, true, ""}},
    {"a launcher stub before the archive", {false, false, std::string(1000, '#') + "PK\x05\x06"}},
    {"a stub before a zip64 archive", {false, true, std::string(77, '#')}},
};

TEST(ZipReader, ReadsEveryLayout) {
    test::TempDir dir;
    int n = 0;
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.write("a" + std::to_string(n++) + ".jar", build(jar_items(), c.layout));
        auto z = ZipReader::open(file);
        ASSERT_TRUE(z) << z.error().message;
        EXPECT_EQ(z->count(), jar_items().size());
        EXPECT_EQ(z->read("META-INF/mods.toml", 1 << 20).value(), kToml);
        EXPECT_EQ(z->read("logo.png", 1 << 20).value(), kIcon);
        EXPECT_EQ(z->read("META-INF/MANIFEST.MF", 1 << 20).value(), "Manifest-Version: 1.0\nImplementation-Version: 3.1\n");
        EXPECT_EQ(z->read("empty.txt", 1 << 20).value(), "");
        EXPECT_EQ(z->read("com/demo/C49.class", 1 << 20).value(), std::string(300, 'c'));
        EXPECT_EQ(z->read("missing", 1 << 20).value(), std::nullopt);
        EXPECT_FALSE(z->read("logo.png", kIcon.size() - 1));  // over the caller's limit
        const auto meta = read_mod_display(*z);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->name, "Demo");
        EXPECT_EQ(meta->version, "");  // a placeholder is no version, whatever the manifest says
        EXPECT_EQ(meta->icon_path, "");
        // Unpacked to files, every entry comes out as it went in.
        for (const ZipEntry& e : z->entries()) {
            const fs::path out = dir / "out" / std::to_string(n) / std::string(e.name);
            ASSERT_TRUE(z->extract_to(e, out)) << e.name;
            EXPECT_EQ(test::read_text(out), z->read(e).value()) << e.name;
        }
    }
    // An archive the program's own writer made.
    const fs::path made = test::make_zip(dir / "made.jar", {{"fabric.mod.json", R"({"name":"F","icon":"i.png"})"}, {"i.png", kIcon}});
    auto z = ZipReader::open(made);
    ASSERT_TRUE(z) << z.error().message;
    EXPECT_EQ(read_mod_display(*z)->icon_path, "i.png");
    EXPECT_EQ(z->read("i.png", 1 << 20).value(), kIcon);
}

// Entries longer than what the reader unpacks at a time come out whole, stored or deflated, and
// one that inflates past its declared length is cut there and refused, its file never made.
TEST(ZipReader, LongEntriesUnpackWholeAndNeverPastTheirDeclaredLength) {
    test::TempDir dir;
    std::string text, noise;
    while (text.size() < (3u << 20)) text += "spawnWeight = " + std::to_string(text.size() % 977) + "\n";
    for (std::uint32_t v = 1; noise.size() < (700u << 10); v = v * 1664525u + 1013904223u) noise += static_cast<char>(v >> 24);
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.what);
        auto z = ZipReader::open_bytes(build({{"text.txt", text}, {"noise.bin", noise, false}}, c.layout));
        ASSERT_TRUE(z) << z.error().message;
        for (const auto& [name, bytes] : {std::pair{"text.txt", &text}, std::pair{"noise.bin", &noise}}) {
            ASSERT_TRUE(z->extract_to(*z->find(name), dir / "out" / name)) << name;
            EXPECT_TRUE(test::read_text(dir / "out" / name) == *bytes) << name;
        }
    }
    // The same as the program's own writer packs them, records of a world's data that inflate far
    // past the input that holds them (the stream may end while what it holds still waits for room).
    std::string records;
    while (records.size() < (1u << 20)) records += "{\"block\":\"minecraft:stone\",\"y\":" + std::to_string(records.size() % 320) + "}\n";
    const fs::path made = test::make_zip(dir / "made.zip", {{"records.json", records}, {"text.txt", text}});
    auto from_writer = ZipReader::open(made);
    ASSERT_TRUE(from_writer) << from_writer.error().message;
    for (const auto& [name, bytes] : {std::pair{"records.json", &records}, std::pair{"text.txt", &text}}) {
        ASSERT_TRUE(from_writer->extract_to(*from_writer->find(name), dir / "made" / name)) << name;
        EXPECT_TRUE(test::read_text(dir / "made" / name) == *bytes) << name;
    }
    std::string bomb = build({{"bomb.txt", text}}, {});
    const std::size_t central = bomb.find("PK\x01\x02");
    for (const std::size_t at : {central + 24}) {  // declared 1 MiB, inflates to 3 MiB
        bomb[at] = 0, bomb[at + 1] = 0, bomb[at + 2] = 0x10, bomb[at + 3] = 0;
    }
    auto z = ZipReader::open_bytes(bomb);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->find("bomb.txt")->size, 1u << 20);
    auto r = z->extract_to(*z->find("bomb.txt"), dir / "bomb/bomb.txt");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("压缩包中的数据已损坏"), std::string::npos) << r.error().message;
    EXPECT_EQ(test::entry_names(dir / "bomb"), std::vector<std::string>{});
}

// A thread's readers hand their buffers on to the next one it opens: a reader still open keeps
// its own entries, and one opened after others were closed sees only its archive's.
TEST(ZipReader, ReadersOneAfterAnotherKeepTheirOwnEntries) {
    test::TempDir dir;
    std::vector<Item> many = jar_items();
    for (int i = 0; i < 400; ++i) many.push_back({"assets/big/name-long-enough-to-fill-" + std::to_string(i), "x", false});
    const fs::path small = dir.write("small.jar", build(jar_items(), {})), large = dir.write("large.jar", build(many, {}));
    auto kept = ZipReader::open(small);
    ASSERT_TRUE(kept);
    for (int round = 0; round < 3; ++round) {
        for (const fs::path& file : {large, small, large}) {
            auto other = ZipReader::open(file);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->count(), file == large ? many.size() : jar_items().size());
            EXPECT_EQ(other->entries().back().name, file == large ? many.back().name : jar_items().back().name);
            EXPECT_EQ(other->read("logo.png", 1 << 20).value(), kIcon);
        }
        auto moved = ZipReader::open(large);
        ASSERT_TRUE(moved);
        ZipReader taken = std::move(*moved);  // the moved-from reader gives nothing back
        EXPECT_EQ(taken.count(), many.size());
    }
    EXPECT_EQ(kept->count(), jar_items().size());
    const auto kept_entries = kept->entries();
    ASSERT_EQ(kept_entries.size(), jar_items().size());
    for (std::size_t i = 0; i < jar_items().size(); ++i) EXPECT_EQ(kept_entries[i].name, jar_items()[i].name);
    EXPECT_EQ(kept->read("META-INF/mods.toml", 1 << 20).value(), kToml);
}

// A name is looked up by walking the directory's records: the walk steps over extra fields and
// comments (one holding another entry's name), matches the whole name only (not a prefix, not
// a longer name that starts with it, not another case) and stops at the first of two entries
// of one name, in every layout.
TEST(ZipReader, FindsTheFirstEntryOfExactlyTheName) {
    const std::vector<Item> items = {
        {"a.txt", "first", true, "b.txt"},
        {"a.txt.bak", "longer", false, std::string(300, 'c')},
        {"b.txt", "bee", true, ""},
        {"a.txt", "second", false, "the same name again"},
        {"a.tx", "shorter", false, ""},
        {"A.TXT", "upper", true, "PK\x01\x02"},
    };
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.what);
        auto z = ZipReader::open_bytes(build(items, c.layout));
        ASSERT_TRUE(z) << z.error().message;
        EXPECT_EQ(z->count(), items.size());
        for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "first"}, {"a.txt.bak", "longer"}, {"b.txt", "bee"}, {"a.tx", "shorter"}, {"A.TXT", "upper"}})
            EXPECT_EQ(z->read(name, 1 << 20).value(), data) << name;
        for (const char* absent : {"", "a", "a.t", "a.txt.", "a.txt.ba", "B.txt", "PK\x01\x02"})
            EXPECT_FALSE(z->find(absent)) << absent;
        // Every entry as decoded in one pass is the one a lookup by name gives (the second
        // "a.txt" only there).
        const auto all = z->entries();
        ASSERT_EQ(all.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(all[i].name, items[i].name);
            EXPECT_EQ(z->read(all[i], 1 << 20).value(), items[i].data) << i;
            if (i == 3) continue;
            const auto found = z->find(items[i].name);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->local_offset, all[i].local_offset);
            EXPECT_EQ(found->size, all[i].size);
            EXPECT_EQ(found->compressed, all[i].compressed);
            EXPECT_EQ(found->crc, all[i].crc);
        }
    }
}

TEST(ZipReader, DamagedAndHostileArchivesAreRefused) {
    test::TempDir dir;
    const std::vector<Item> items = {{"a.txt", std::string(2000, 'a')}, {"b.bin", "stored bytes", false}};
    const std::string good = build(items, {});
    const std::size_t local_b = good.find("PK\x03\x04", 1);
    const std::size_t central_a = good.find("PK\x01\x02"), central_b = good.find("PK\x01\x02", central_a + 1);
    const std::size_t end = good.rfind("PK\x05\x06");
    using Edit = std::function<void(std::string&)>;
    const struct {
        const char* what;
        Edit edit;
        bool opens;  // the directory still reads; the entries named below do not
    } cases[] = {
        {"not an archive", [](std::string& b) { b = "just text, no end record at all"; }, false},
        {"cut in the middle", [&](std::string& b) { b.resize(central_b); }, false},
        {"more entries than the directory holds", [&](std::string& b) { set16(b, end + 8, 900), set16(b, end + 10, 900); }, false},
        {"directory longer than the file", [&](std::string& b) { set32(b, end + 12, 0x7FFFFFFF); }, false},
        {"directory records overrun", [&](std::string& b) { set16(b, central_b + 28, 0xFFFF); }, false},
        {"a local offset past the directory", [&](std::string& b) { set32(b, central_a + 42, 0x7FFFFFF0); }, false},
        {"sizes all ones without a zip64 record", [&](std::string& b) { set32(b, central_a + 24, 0xFFFFFFFF); }, false},
        {"another disk", [&](std::string& b) { set16(b, end + 4, 1); }, false},
        {"a wrong CRC", [&](std::string& b) { set32(b, central_a + 16, 0x12345678), set32(b, central_b + 16, 1); }, true},
        {"a compressed length past the data", [&](std::string& b) { set32(b, central_a + 20, 0x00FFFFFF), set32(b, central_b + 20, 0x00FFFFFF); }, true},
        {"inflates past its declared size", [&](std::string& b) { set32(b, central_a + 24, 100), set32(b, central_b + 24, 5); }, true},
        {"inflates short of its declared size", [&](std::string& b) { set32(b, central_a + 24, 2001), set32(b, central_b + 24, 13); }, true},
        {"an unknown method", [&](std::string& b) { set16(b, central_a + 10, 9), set16(b, central_b + 10, 93); }, true},
        {"encrypted", [&](std::string& b) { set16(b, central_a + 8, 1), set16(b, central_b + 8, 1); }, true},
        {"a damaged local header", [&](std::string& b) { b[0] = 'X', b[local_b] = 'X'; }, true},
        {"a damaged deflate stream", [&](std::string& b) { b[40] = b[41] = b[42] = static_cast<char>(0xFF); set16(b, central_b + 10, 8); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.edit(bytes);
        auto z = ZipReader::open_bytes(bytes);
        ASSERT_EQ(z.has_value(), c.opens) << (z ? "" : z.error().message);
        if (!z) continue;
        EXPECT_FALSE(z->read("a.txt", 1 << 20));
        EXPECT_FALSE(z->read("b.bin", 1 << 20));
        // Unpacked to a file, a damaged entry leaves nothing under its name.
        for (const ZipEntry& e : z->entries()) {
            EXPECT_FALSE(z->extract_to(e, dir / std::string(e.name))) << e.name;
            EXPECT_EQ(test::entry_names(dir.path()), std::vector<std::string>{}) << e.name;
        }
    }
    auto intact = ZipReader::open_bytes(good);
    ASSERT_TRUE(intact);
    EXPECT_EQ(intact->read("a.txt", 1 << 20).value(), std::string(2000, 'a'));
    EXPECT_EQ(intact->read("b.bin", 1 << 20).value(), "stored bytes");
}

// What tests/util/zip_methods.py packs: the same lines.
std::string text_of(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += "line " + std::to_string(i) + " of the world\n";
    return out;
}

// Where the directory record of the entry `name` begins in the archive `bytes`.
std::size_t central_of(const std::string& bytes, std::string_view name) {
    for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        const std::size_t len = static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
        if (bytes.compare(at + 46, len, name) == 0 && len == name.size()) return at;
    }
    throw std::runtime_error("no entry " + std::string(name));
}

// Where the data of the entry `name` begins in the archive `bytes`.
std::size_t data_of(const std::string& bytes, std::string_view name) {
    const std::size_t central = central_of(bytes, name);
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const std::size_t local = u16(central + 42) | u16(central + 44) << 16;
    return local + 30 + u16(local + 26) + u16(local + 28);
}

// Raw LZMA1 of `data` without the end marker (the length is told outside the stream), as some
// writers pack their entries, behind the version and the length of its properties.
std::string lzma_without_end_marker(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.ext_flags = 0;  // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t properties[5];
    lzma_filter plain{LZMA_FILTER_LZMA1, &options};
    EXPECT_EQ(lzma_properties_encode(&plain, properties), LZMA_OK);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    std::string out(data.size() + 4096, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(stream.total_out);
    lzma_end(&stream);
    return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<const char*>(properties), 5) + out;
}

// Entries packed by bzip2 and by LZMA (with the end marker Python writes, and without it) read
// whole into memory and unpack to files, in pieces when they are long, under the same checks as
// deflated ones: their declared length, their CRC, and for LZMA a bounded dictionary.
TEST(ZipReader, ReadsEntriesPackedByBzip2AndLzma) {
    test::TempDir dir;
    const std::string python = test::read_text(QUARN_ZIP_METHODS);
    const std::string long_text = text_of(20000), short_text = text_of(3);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"long.bzip2.txt", long_text}, {"long.lzma.txt", long_text}, {"short.bzip2.txt", short_text},
        {"short.lzma.txt", short_text}, {"empty.bzip2.txt", ""},      {"empty.lzma.txt", ""},
        {"long.no-marker.lzma.txt", long_text}, {"short.no-marker.lzma.txt", short_text},
    };
    const std::string own = build({{"long.no-marker.lzma.txt", long_text, true, "", std::pair{std::uint16_t{14}, lzma_without_end_marker(long_text)}},
                                   {"short.no-marker.lzma.txt", short_text, true, "", std::pair{std::uint16_t{14}, lzma_without_end_marker(short_text)}}},
                                  {});
    for (const std::string* archive : {&python, &own}) {
        auto z = ZipReader::open_bytes(*archive);
        ASSERT_TRUE(z) << z.error().message;
        for (const ZipEntry& e : z->entries()) {
            const auto want = std::find_if(expected.begin(), expected.end(), [&](const auto& x) { return x.first == e.name; });
            ASSERT_NE(want, expected.end()) << e.name;
            EXPECT_EQ(e.method, e.name.find("bzip2") != std::string_view::npos ? 12 : 14) << e.name;
            auto read = z->read(e, 1 << 20);
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_TRUE(*read == want->second) << e.name;
            const fs::path out = dir / "out" / std::string(e.name);
            ASSERT_TRUE(z->extract_to(e, out)) << e.name;
            EXPECT_TRUE(test::read_text(out) == want->second) << e.name;
        }
    }

    using Edit = std::function<void(std::string&)>;
    const auto at_data = [&](const char* name, std::size_t offset) { return data_of(python, name) + offset; };
    const struct {
        const char* what;
        const char* entry;
        Edit edit;
        const char* reason;
    } damaged[] = {
        {"a damaged bzip2 stream", "long.bzip2.txt", [&](std::string& b) { b[at_data("long.bzip2.txt", 5000)] ^= 0x55; }, "压缩包中的数据已损坏"},
        {"a bzip2 CRC that differs", "short.bzip2.txt", [&](std::string& b) { b[central_of(b, "short.bzip2.txt") + 16] ^= 1; }, "压缩包中的数据已损坏"},
        {"bzip2 longer than declared", "long.bzip2.txt", [&](std::string& b) { set32(b, central_of(b, "long.bzip2.txt") + 24, 1000); }, "压缩包中的数据已损坏"},
        {"bzip2 shorter than declared", "short.bzip2.txt", [&](std::string& b) { set32(b, central_of(b, "short.bzip2.txt") + 24, 61); }, "压缩包中的数据已损坏"},
        {"a damaged LZMA stream", "long.lzma.txt", [&](std::string& b) { b[at_data("long.lzma.txt", 3000)] ^= 0x55; }, "压缩包中的数据已损坏"},
        {"an LZMA CRC that differs", "short.lzma.txt", [&](std::string& b) { b[central_of(b, "short.lzma.txt") + 16] ^= 1; }, "压缩包中的数据已损坏"},
        {"LZMA longer than declared", "long.lzma.txt", [&](std::string& b) { set32(b, central_of(b, "long.lzma.txt") + 24, 1000); }, "压缩包中的数据已损坏"},
        {"LZMA shorter than declared", "short.lzma.txt", [&](std::string& b) { set32(b, central_of(b, "short.lzma.txt") + 24, 61); }, "压缩包中的数据已损坏"},
        {"LZMA properties of another length", "short.lzma.txt", [&](std::string& b) { set16(b, at_data("short.lzma.txt", 2), 6); }, "压缩包中的数据已损坏"},
        {"LZMA properties that name no stream", "short.lzma.txt", [&](std::string& b) { b[at_data("short.lzma.txt", 4)] = static_cast<char>(0xFF); }, "压缩包中的数据已损坏"},
        // A dictionary of 1 GiB for an entry declared 128 MiB long: more than a reader holds.
        {"an LZMA dictionary past the limit", "long.lzma.txt", [&](std::string& b) {
             set32(b, at_data("long.lzma.txt", 5), 1u << 30);
             set32(b, central_of(b, "long.lzma.txt") + 24, 128u << 20);
         }, "条目解压所需内存过多"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        std::string bytes = python;
        c.edit(bytes);
        auto z = ZipReader::open_bytes(bytes);
        ASSERT_TRUE(z) << z.error().message;
        const ZipEntry e = *z->find(c.entry);
        // Unpacked to a file, it leaves nothing under its name; read into memory, it is refused too.
        auto put = z->extract_to(e, dir / "damaged" / c.entry);
        ASSERT_FALSE(put);
        EXPECT_NE(put.error().message.find(c.reason), std::string::npos) << put.error().message;
        EXPECT_EQ(test::entry_names(dir / "damaged"), std::vector<std::string>{});
        EXPECT_FALSE(z->read(e, 1 << 20));
    }
}

// A directory of more entries than the end record's 16 bits can count, without ZIP64 records, as
// some writers make it: the count capped at 0xFFFF or cut to its low 16 bits. Every record of the
// directory is an entry. (Fewer records than the count is a damaged directory, as above.)
TEST(ZipReader, ReadsADirectoryToItsEndWhenItHoldsMoreEntriesThanItsEndRecordCounts) {
    constexpr std::size_t kEntries = 70'002;
    std::vector<Item> items;
    items.reserve(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) items.push_back({"f" + std::to_string(i), i + 1 == kEntries ? "last" : "", false});
    const std::string cut = build(items, {});  // the count's low 16 bits: 4466
    const std::size_t end = cut.rfind("PK\x05\x06");
    std::string capped = cut;
    set16(capped, end + 8, 0xFFFF), set16(capped, end + 10, 0xFFFF);
    for (const std::string* bytes : {&cut, static_cast<const std::string*>(&capped)}) {
        auto z = ZipReader::open_bytes(*bytes);
        ASSERT_TRUE(z) << z.error().message;
        EXPECT_EQ(z->count(), kEntries);
        EXPECT_EQ(z->entries().size(), kEntries);
        EXPECT_EQ(z->read("f70001").value(), "last");
        EXPECT_EQ(z->entries().back().name, "f70001");
    }
    // 65,536 entries, which 16 bits count as none, behind data before the archive (a launcher
    // stub): the directory is found where the end record says it ends, and read whole.
    items.resize(65'536);
    items.back() = {"f65535", "last", false};
    auto stubbed = ZipReader::open_bytes(build(items, {.stub = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n"}));
    ASSERT_TRUE(stubbed) << stubbed.error().message;
    EXPECT_EQ(stubbed->count(), 65'536u);
    EXPECT_EQ(stubbed->read("f65535").value(), "last");
}

}  // namespace
}  // namespace quarn
