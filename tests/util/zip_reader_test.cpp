// The archive reader: archives written by hand in each layout a jar or a pack can have (stored and
// deflated entries, data descriptors, ZIP64 records, a stub before the archive) read whole, into
// memory and unpacked to files, and damaged or hostile archives refused either way.
#include "util/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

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
        const std::string packed = it.deflated ? deflate_raw(it.data) : it.data;
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), it.data.size()));
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        const std::uint16_t flags = layout.descriptors ? 0x8 : 0;
        const std::uint16_t method = it.deflated ? 8 : 0;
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
        {"an unknown method", [&](std::string& b) { set16(b, central_a + 10, 12), set16(b, central_b + 10, 14); }, true},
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

}  // namespace
}  // namespace quarn
