/*
 * Tests how mod jars are read and tidied. read_mod_id_version takes a lowercased id and a version
 * from mods.toml, neoforge.mods.toml, fabric.mod.json or quilt.mod.json inside a zip, filling a
 * missing or placeholder Forge version from the jar's manifest. version_key turns a version into
 * its runs of digits, and compare_version_keys orders those keys. dedupe_mods uses both to keep
 * one jar per id in a mods folder and move the rest into .superseded, returning a line for each
 * group it changed.
 */
#include "game/mods.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip with the given entries and returns its path.
fs::path make_jar(const fs::path& path, const Entries& entries) { return test::make_zip(path, entries); }

// Builds a minimal fabric.mod.json by concatenation; the values are not escaped, so they must not
// contain quotes.
std::string fabric(std::string_view id, std::string_view version) {
    return "{\"id\":\"" + std::string(id) + "\",\"version\":\"" + std::string(version) + "\"}";
}

TEST(ModMeta, ReadsEachLoaderFormat) {
    TempDir dir;
    struct Case {
        const char* name;
        Entries entries;
        std::optional<std::pair<std::string, std::string>> want;
    };
    // Ids come back lowercased, as with ExampleMod and Lithium. A Forge mods table with no version
    // key, as in the second case, still takes the manifest's Implementation-Version.
    const Case cases[] = {
        {"forge placeholder from manifest",
         {{"META-INF/mods.toml", "modLoader=\"javafml\"\n[[mods]]\nmodId=\"ExampleMod\"\nversion=\"${file.jarVersion}\"\n"},
          {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 1.2.3\r\n"}},
         {{"examplemod", "1.2.3"}}},
        // The loader fills "${file.jarVersion}" from the Implementation-Version of the main
        // section, whatever line comes first.
        {"implementation version wins over an earlier specification line",
         {{"META-INF/mods.toml", "[[mods]]\nmodId='jei'\n"},
          {"META-INF/MANIFEST.MF", "Specification-Version: 9\nImplementation-Version: 10\n"}},
         {{"jei", "10"}}},
        {"specification version when there is no other, continuation lines joined",
         {{"META-INF/mods.toml", "[[mods]]\nmodId='jei'\n"},
          {"META-INF/MANIFEST.MF", "Specification-Version: 9.\r\n 1\r\n\r\nName: x/\r\nImplementation-Version: 99\r\n"}},
         {{"jei", "9.1"}}},
        {"quotes, comments, empty values and other blocks",
         {{"META-INF/mods.toml",
           "[[mods]] \n# modId=\"commented\"\nmodId = \"\"\nmodId = \"create\" # the id\nversionRange=\"[1,)\"\n"
           "version='0.5.1'\n[[mods]]\nmodId=\"second\"\n"}},
         {{"create", "0.5.1"}}},
        // The [[mods]] table counts wherever it stands; the keys of other tables never do.
        {"dependencies before mods",
         {{"META-INF/mods.toml",
           "[[dependencies.late]]\nmodId=\"forge\"\nversion=\"[47,)\"\n[[ mods ]] # the mod\nmodId=\"late\"\n"
           "description='''\n[not a table]\nversion=\"no\"\n'''\nversion=\"3.1\"\n[[dependencies.late]]\nversion=\"x\"\n"},
          {"fabric.mod.json", fabric("sodium", "0.5.8")}},
         {{"late", "3.1"}}},
        {"a mods table without an id falls through to fabric",
         {{"META-INF/mods.toml", "[[mods]]\nversion=\"1\"\n[[dependencies.x]]\nmodId=\"forge\"\n"},
          {"fabric.mod.json", fabric("sodium", "0.5.8")}},
         {{"sodium", "0.5.8"}}},
        {"neoforge file", {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\nversion=\"2.0\"\n"}}, {{"neo", "2.0"}}},
        {"fabric without version", {{"fabric.mod.json", "{\"id\":\"Lithium\"}"}}, {{"lithium", ""}}},
        {"quilt", {{"quilt.mod.json", R"({"quilt_loader":{"id":"qsl","version":"7"}})"}}, {{"qsl", "7"}}},
        {"fabric id not a string, quilt used", {{"fabric.mod.json", "{\"id\":5}"}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}}, {{"q", ""}}},
        {"broken json", {{"fabric.mod.json", "{nope"}}, std::nullopt},
        {"no metadata", {{"a.class", "x"}}, std::nullopt},
    };
    // Numbers the jar files so each case writes its own.
    int n = 0;
    for (const auto& c : cases) {
        const auto jar = make_jar(dir / (std::to_string(n++) + ".jar"), c.entries);
        auto r = read_mod_id_version(jar);
        // Cases that must find nothing are compared only on emptiness.
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(std::make_pair(r->id, r->version), *c.want) << c.name;
        }
    }
    // A file that is not a zip and a missing file both give no result.
    EXPECT_FALSE(read_mod_id_version(dir.write("plain.jar", "not a zip")).has_value());
    EXPECT_FALSE(read_mod_id_version(dir / "missing.jar").has_value());
}

TEST(ModMeta, VersionKeys) {
    using K = std::vector<std::uint64_t>;
    // Each run of digits becomes one number and the text between runs is dropped.
    EXPECT_EQ(version_key("1.20.1-forge-47.2.0"), (K{1, 20, 1, 47, 2, 0}));
    EXPECT_EQ(version_key("beta"), K{});
    // The first run exceeds the 64-bit maximum of about 1.8e19, so only the 2 remains.
    EXPECT_EQ(version_key("v99999999999999999999999.2"), K{2});  // a number too large is dropped
    // Trailing zeros do not change the order, so 1.0 equals 1.0.0 and an empty key equals {0, 0}.
    EXPECT_EQ(compare_version_keys(version_key("1.0"), version_key("1.0.0")), std::strong_ordering::equal);
    // Parts compare as numbers, not as text: 10 is greater than 9.
    EXPECT_EQ(compare_version_keys(version_key("1.10"), version_key("1.9")), std::strong_ordering::greater);
    EXPECT_EQ(compare_version_keys(K{}, K{0, 0}), std::strong_ordering::equal);
    EXPECT_EQ(compare_version_keys(version_key("0.5.8"), version_key("0.5.11")), std::strong_ordering::less);
    // Matches the key exactly, so versionRange is skipped. Single-quoted values are read and
    // trailing blanks are ignored.
    EXPECT_EQ(toml_value("versionRange=\"1\"\nversion = '2' ", "version"), "2");
    // Key matching is case-sensitive: modid is not modId.
    EXPECT_EQ(toml_value("modid=\"x\"", "modId"), std::nullopt);
}

TEST(ModMeta, TomlCommentsEndOnlyOutsideStrings) {
    // A # inside either kind of quotes is part of the value. An escaped quote is returned with its
    // backslash, and a comment may follow the value with or without a space.
    const std::pair<const char*, const char*> cases[] = {
        {R"(displayName="Forge Mod #1" # comment)", "Forge Mod #1"},
        {R"(displayName='Forge Mod #1' # comment)", "Forge Mod #1"},
        {R"(displayName="a\"#b" # c)", R"(a\"#b)"},
        {R"(displayName="it's #1")", "it's #1"},
        {R"(displayName='a "#" b' # c)", R"(a "#" b)"},
        {R"(displayName="Plain" # "quoted" comment)", "Plain"},
        {R"(displayName="Plain"#c)", "Plain"},
    };
    for (const auto& [line, value] : cases) EXPECT_EQ(toml_value(line, "displayName"), value) << line;
}

TEST(Dedupe, KeepsOneJarPerMod) {
    TempDir dir;
    const fs::path mods = dir.mkdir("mods");
    // The sodium pair differs only in version, and the upper-case .JAR extension still counts as a
    // jar.
    make_jar(mods / "sodium-0.5.8.jar", {{"fabric.mod.json", fabric("sodium", "0.5.8")}});
    make_jar(mods / "sodium-0.5.11.JAR", {{"fabric.mod.json", fabric("sodium", "0.5.11")}});
    make_jar(mods / "lith-1.jar", {{"fabric.mod.json", fabric("lithium", "1.0")}});
    // The lithium versions are equal, so the larger name, lith-2.jar, is kept.
    make_jar(mods / "lith-2.jar", {{"fabric.mod.json", fabric("lithium", "1.0")}});  // equal: the name decides
    make_jar(mods / "pick-old.jar", {{"fabric.mod.json", fabric("iris", "1.0")}});
    make_jar(mods / "pick-new.jar", {{"fabric.mod.json", fabric("iris", "2.0")}});
    // A disabled jar is never grouped, even though it carries the highest sodium version.
    make_jar(mods / "off.jar.disabled", {{"fabric.mod.json", fabric("sodium", "9.9")}});
    // Forge jars whose version comes from the manifest: the newer Implementation-Version stays,
    // though both carry the same Specification-Version first and the older has the larger name.
    const auto forge_jar = [&](const char* name, const char* impl) {
        make_jar(mods / name, {{"META-INF/mods.toml", "[[mods]]\nmodId=\"ctm\"\nversion=\"${file.jarVersion}\"\n"},
                               {"META-INF/MANIFEST.MF", std::string("Specification-Version: 1\nImplementation-Version: ") +
                                                            impl + "\n"}});
    };
    forge_jar("ctm-9.jar", "2.0.5");
    forge_jar("ctm-1.jar", "2.0.10");
    // One id in two cases of letters: both jars stay, and no line names them.
    make_jar(mods / "a.jar", {{"fabric.mod.json", fabric("Minecraft", "1")}});
    make_jar(mods / "b.jar", {{"fabric.mod.json", fabric("minecraft", "2")}});
    // A leftover already in .superseded that the move will land on.
    dir.write("mods/.superseded/sodium-0.5.8.jar", "an older leftover");

    // pick-old.jar is passed as a name to keep, so the older iris stays over 2.0.
    auto lines = dedupe_mods(mods, {"pick-old.jar"});
    // Sorted so the check does not depend on the order of the lines.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ctm: 保留 ctm-1.jar，移出旧版/重复 ctm-9.jar",
                         "iris: 保留 pick-old.jar，移出旧版/重复 pick-new.jar",
                         "lithium: 保留 lith-2.jar，移出旧版/重复 lith-1.jar",
                         "sodium: 保留 sodium-0.5.11.JAR，移出旧版/重复 sodium-0.5.8.jar",
                     }));
    for (const char* stays : {"sodium-0.5.11.JAR", "lith-2.jar", "pick-old.jar", "off.jar.disabled", "a.jar", "b.jar"})
        EXPECT_TRUE(fs::exists(mods / stays)) << stays;
    for (const char* moved : {"sodium-0.5.8.jar", "lith-1.jar", "pick-new.jar"}) {
        EXPECT_FALSE(fs::exists(mods / moved)) << moved;
        EXPECT_TRUE(fs::exists(mods / ".superseded" / moved)) << moved;
    }
    // The moved jar replaced the leftover of the same name.
    EXPECT_NE(test::read_text(mods / ".superseded/sodium-0.5.8.jar"), "an older leftover");
    // A second run finds one jar per id and returns no lines.
    EXPECT_TRUE(dedupe_mods(mods).empty());  // nothing left to do

    // A missing mods folder gives no lines and is not created.
    EXPECT_TRUE(dedupe_mods(dir / "no-mods").empty());
    EXPECT_FALSE(fs::exists(dir / "no-mods"));
}

// The lines name files of the folder as the log shows them: no control or direction characters.
TEST(Dedupe, LinesAreShownClean) {
    TempDir dir;
    const fs::path mods = dir.mkdir("mods");
    // The escape character disappears from the line and leaves "[2J" behind, while the file on
    // disk keeps its name.
    make_jar(mods / "evil\x1b[2J-1.jar", {{"fabric.mod.json", fabric("evil", "1.0")}});
    // The right-to-left override character is dropped from the line, so the kept jar shows as
    // evil-2.jar.
    make_jar(mods / "evil\u202e-2.jar", {{"fabric.mod.json", fabric("evil", "2.0")}});
    EXPECT_EQ(dedupe_mods(mods), std::vector<std::string>{"evil: 保留 evil-2.jar，移出旧版/重复 evil[2J-1.jar"});
}

}  // namespace
}  // namespace quarn
