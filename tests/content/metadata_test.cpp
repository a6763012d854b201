// What the content lists read from mod jars and resource packs: generated jars of each loader,
// broken and oversized entries, and an archive that lies about its sizes.
#include <gtest/gtest.h>

#include <fstream>

#include "content/files.hpp"
#include "content/metadata.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/base64.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::TempDir;
using Entries = test::ZipEntries;

// Builds a fake icon of exactly `size` bytes: the first four bytes of a PNG signature, then
// filler, so it passes a glance at its start but cannot be decoded. For example, png(64) is 64
// bytes.
std::string png(std::size_t size, char fill = 'p') { return "\x89PNG" + std::string(size - 4, fill); }
// Icons are compared as data URLs of base64 PNG bytes, which is the form read_mod_meta and
// read_pack_meta store in FileEntry::icon.
std::string url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

// Reads into a default entry, so any field the jar does not supply stays empty (strings "", icon
// nullopt) and the expectations can name those defaults.
FileEntry mod_entry(const fs::path& jar) {
    FileEntry e;
    read_mod_meta(jar, e);
    return e;
}

TEST(ModMeta, NamesVersionsAndIconsOfEachFormat) {
    TempDir dir;
    // big_icon is 600000 bytes, past 512 KiB (524288). edge_icon is exactly 524288 bytes, so it
    // sits on the bound rather than past it.
    const std::string icon = test::png_picture(16, 16), big_icon = png(600000), edge_icon = png(512 * 1024);
    // One expected outcome per archive. An icon of nullopt means the entry must carry no icon at
    // all.
    struct Case {
        const char* what;
        Entries entries;
        std::string name, version, description;
        std::optional<std::string> icon;
    };
    const Case cases[] = {
        {"fabric: id when there is no name, icon path with a leading slash",
         {{"fabric.mod.json", R"({"id":"sodium","version":"0.5.8","icon":"/assets/i.png"})"}, {"assets/i.png", icon}},
         "sodium", "0.5.8", "", url(icon)},
        {"fabric: an empty name stays empty (the list shows the file name)",
         {{"fabric.mod.json", R"({"id":"sodium","name":"","description":"Fast"})"}}, "", "", "Fast", std::nullopt},
        {"fabric: sizes sorted as text, the last one taken",
         {{"fabric.mod.json", R"({"name":"Lith","icon":{"16":"a.png","128":"b.png"}})"}, {"a.png", icon}, {"b.png", "x"}},
         "Lith", "", "", url(icon)},
        {"fabric wins over mods.toml",
         {{"fabric.mod.json", R"({"name":"F","version":"1"})"}, {"META-INF/mods.toml", "displayName=\"T\"\n"}}, "F", "1", "",
         std::nullopt},
        {"fabric: an icon over 512 KiB is left out",
         {{"fabric.mod.json", R"({"name":"Big","icon":"i.png"})"}, {"i.png", big_icon}}, "Big", "", "", std::nullopt},
        {"fabric: an icon that cannot be made as small as the list shows it is left out",
         {{"fabric.mod.json", R"({"name":"Edge","icon":"i.png"})"}, {"i.png", edge_icon}}, "Edge", "", "", std::nullopt},
        {"broken fabric json ends the reading, mods.toml not consulted",
         {{"fabric.mod.json", "{\"name\": \"Bro"}, {"META-INF/mods.toml", "displayName=\"T\"\n"}}, "", "", "", std::nullopt},
        {"quilt: metadata name, description and icon",
         {{"quilt.mod.json",
           R"({"quilt_loader":{"id":"qsl","version":"7.0","metadata":{"name":"QSL","description":"Std","icon":"q.png"}}})"},
          {"q.png", icon}},
         "QSL", "7.0", "Std", url(icon)},
        {"quilt: id when metadata has no name", {{"quilt.mod.json", R"({"quilt_loader":{"id":"qsl"}})"}}, "qsl", "", "",
         std::nullopt},
        {"mods.toml: placeholders passed over, later literal lines taken, no description",
         {{"META-INF/mods.toml",
           "modLoader=\"javafml\"\n[[mods]]\nmodId=\"create\"\nversion=\"${file.jarVersion}\"\ndisplayNameTest=\"no\"\n"
           "displayName = \"Create\"\ndescription='''Rotation'''\nversion='1.2'\nlogoFile=\"logo.png\"\n"},
          {"logo.png", icon}},
         "Create", "1.2", "", url(icon)},
        {"mods.toml: a version given only as a placeholder is none, whatever the manifest says",
         {{"META-INF/mods.toml", "[[mods]]\r\nmodId=\"jei\"\r\nversion=\"${file.jarVersion}\"\r\ndisplayName=\"JEI\"\r\n"},
          {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 15.2.0\r\n"}},
         "JEI", "", "", std::nullopt},
        {"fabric: a byte-order mark is not JSON, and mods.toml is not consulted",
         {{"fabric.mod.json", "\xEF\xBB\xBF{\"name\":\"Bom\",\"version\":\"1\"}"}, {"META-INF/mods.toml", "displayName=\"T\"\n"}},
         "", "", "", std::nullopt},
        {"quilt: a byte-order mark is not JSON either",
         {{"quilt.mod.json", "\xEF\xBB\xBF{\"quilt_loader\":{\"id\":\"qsl\"}}"}}, "", "", "", std::nullopt},
        {"neoforge only", {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\nversion=\"2.0\"\ndisplayName=\"Neo\"\n"}},
         "Neo", "2.0", "", std::nullopt},
        {"no metadata", {{"a.class", "x"}}, "", "", "", std::nullopt},
    };
    // Numbers the jars 0.jar, 1.jar, … so each case reads its own archive.
    int n = 0;
    for (const auto& c : cases) {
        // Tags any failure below with the case's description.
        SCOPED_TRACE(c.what);
        const FileEntry e = mod_entry(make_zip(dir / (std::to_string(n++) + ".jar"), c.entries));
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.version, c.version);
        EXPECT_EQ(e.description, c.description);
        EXPECT_EQ(e.icon, c.icon);
    }
    // A file that is not a zip must not throw. It only leaves the entry without a name or icon.
    const FileEntry plain = mod_entry(dir.write("plain.jar", "not a zip"));
    EXPECT_TRUE(plain.name.empty() && !plain.icon);
}

// Rewrites the uncompressed size that the archive declares for `name` (central directory and
// local header) so that the entry inflates to far more than it claims.
void understate_size(const fs::path& zip, std::string_view name, std::uint32_t declared) {
    // Loads the whole archive into memory. It is written back over itself at the same length, so
    // no truncation is needed.
    std::fstream f(zip, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Stores `declared` little-endian, lowest byte first. For example, 100 becomes the bytes 64 00
    // 00 00.
    auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    };
    // A central directory header holds the file name at offset 46 and the uncompressed size at
    // offset 24, as the ZIP format lays them out. Advancing `at` past each hit keeps the search
    // going for later headers.
    for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; ++at)
        if (bytes.compare(at + 46, name.size(), name) == 0) put32(at + 24);
    // A local file header holds the name at offset 30 and the uncompressed size at offset 22. Both
    // copies are rewritten so the reader sees the same lie whichever one it trusts.
    for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; ++at)
        if (bytes.compare(at + 30, name.size(), name) == 0) put32(at + 22);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ModMeta, AnEntryThatInflatesPastItsDeclaredSizeIsNotRead) {
    TempDir dir;
    // 64 MiB of blanks compress to a few kilobytes; the archive claims 100 bytes.
    const std::string bomb = "{\"name\":\"Bomb\"" + std::string(64u << 20, ' ') + "}";
    const fs::path jar = make_zip(dir / "bomb.jar", {{"fabric.mod.json", bomb}, {"pack.png", std::string(64u << 20, 'x')}});
    understate_size(jar, "fabric.mod.json", 100);
    understate_size(jar, "pack.png", 100);
    // The compressed jar stays under 1 MiB, so a check on the file's size on disk would not catch
    // what inflating it produces.
    ASSERT_LT(fs::file_size(jar), 1u << 20);
    auto zip = ZipReader::open(jar);
    ASSERT_TRUE(zip);
    // read_zip_entry must return nothing for either entry, under either limit, once inflation runs
    // past the declared 100 bytes.
    EXPECT_FALSE(read_zip_entry(*zip, "fabric.mod.json", kMetaLimit));
    EXPECT_FALSE(read_zip_entry(*zip, "pack.png", kIconLimit));
    const FileEntry e = mod_entry(jar);
    EXPECT_TRUE(e.name.empty());
    FileEntry pack;
    // The second argument false reads `jar` as an archive. The oversized pack.png must not become
    // an icon.
    read_pack_meta(jar, false, pack);
    EXPECT_FALSE(pack.icon);
}

TEST(PackMeta, DescriptionsAndIconsOfFoldersAndArchives) {
    TempDir dir;
    const std::string icon = test::png_picture(64, 64);
    // The description is an array of text components. The leading "" adds nothing, "§a" is a
    // format code that is stripped, and "extra" appends "pack", giving "Green pack".
    const std::string green =
        R"({"pack":{"pack_format":15,"description":["",{"text":"§aGreen ","extra":[{"text":"pack","color":"red"}]}]}})";
    FileEntry zipped;
    read_pack_meta(make_zip(dir / "p.zip", {{"pack.mcmeta", green}, {"pack.png", icon}}), false, zipped);
    EXPECT_EQ(zipped.description, "Green pack");
    EXPECT_EQ(zipped.icon, url(icon));

    // A description that is a number is not text. It replaces the earlier value with "" rather
    // than leaving "before".
    dir.write("folder/pack.mcmeta", R"({"pack":{"description":42}})");
    dir.write("folder/pack.png", icon);
    FileEntry folder;
    folder.description = "before";
    read_pack_meta(dir / "folder", true, folder);
    EXPECT_EQ(folder.description, "");
    EXPECT_EQ(folder.icon, url(icon));

    // A folder's icon is read whole, past the bound of an icon in an archive.
    const std::string large = icon + std::string(kIconLimit, '\0');
    // The valid icon is padded with kIconLimit zero bytes, so it is larger than an archive icon
    // may be. Read from a folder it still decodes, and it comes back whole.
    dir.write("large/pack.png", large);
    FileEntry large_folder;
    read_pack_meta(dir / "large", true, large_folder);
    EXPECT_EQ(large_folder.icon, url(large));

    // An icon the program cannot decode is left out, zipped or in a folder: the page would show
    // it as a broken picture.
    const std::string cut = icon.substr(0, icon.size() - 20);
    // These are a signature with nothing behind it, a real picture with its last 20 bytes cut off,
    // and a GIF header. None decodes as PNG.
    for (const std::string& bad : {png(64), cut, std::string("GIF89a")}) {
        dir.write("bad/pack.png", bad);
        FileEntry in_folder, in_zip;
        read_pack_meta(dir / "bad", true, in_folder);
        read_pack_meta(make_zip(dir / "bad.zip", {{"pack.mcmeta", green}, {"pack.png", bad}}), false, in_zip);
        EXPECT_FALSE(in_folder.icon) << bad.size();
        EXPECT_FALSE(in_zip.icon) << bad.size();
        // Rejecting the icon does not stop the description from being read from the same archive.
        EXPECT_EQ(in_zip.description, "Green pack");
    }

    FileEntry broken;
    broken.description = "kept";
    // Unlike the number at 309, unparseable JSON leaves the entry untouched, so "kept" survives.
    read_pack_meta(make_zip(dir / "b.zip", {{"pack.mcmeta", "{oops"}}), false, broken);
    EXPECT_EQ(broken.description, "kept");

    // A byte-order mark is not JSON, zipped or in a folder.
    const std::string marked = "\xEF\xBB\xBF" + green;
    dir.write("marked/pack.mcmeta", marked);
    // The same marked bytes are tried once as an archive and once as a folder.
    for (const auto& [path, is_folder] : {std::pair{make_zip(dir / "m.zip", {{"pack.mcmeta", marked}}), false},
                                          std::pair{dir / "marked", true}}) {
        FileEntry e;
        read_pack_meta(path, is_folder, e);
        EXPECT_EQ(e.description, "") << path;
    }
}

TEST(PackMeta, FormatCodesAndTextComponents) {
    // A § removes itself and the one character after it, and a trailing lone § is dropped. So
    // "§§aX§" keeps only "aX", and in "§中文" the whole multi-byte 中 goes, leaving "文".
    EXPECT_EQ(strip_format_codes("§§aX§"), "aX");
    EXPECT_EQ(strip_format_codes("§l粗体§r\n下一行 "), "粗体\n下一行 ");
    EXPECT_EQ(strip_format_codes("§中文"), "文");
    // A "translate" component and non-text values (1, null) contribute nothing. Strings, "text"
    // and "extra" are joined in order through nested arrays, giving "abc".
    EXPECT_EQ(text_component_to_string(json::parse(R"([{"translate":"x"},"a",[1,{"text":"b","extra":["c"]}],null])")),
              "abc");
}

}  // namespace
}  // namespace quarn::content
