// The pack reader: what each format asks for, and the override files unpacked inside the game
// directory only.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalog/pack_reader.hpp"
#include "content/raw_zip.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;

// Writes a zip with the given members under the temporary directory and returns its path.
fs::path pack(const test::TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
    return dir.write(name, test::make_zip(members));
}

TEST(PackReader, AModrinthIndexGivesItsVersionLoaderAndTheFilesTheClientUses) {
    test::TempDir dir;
    const std::string sha = std::string(40, 'a');
    // Both forge and fabric-loader are present, and the expected loader is Fabric.
    const json index = {
        {"name", "Speedy"},
        {"dependencies", {{"minecraft", "1.20.1"}, {"forge", "47.1.0"}, {"fabric-loader", "0.15.11"}}},
        {"files",
         {{{"path", "mods/a.jar"}, {"downloads", {"https://x/a.jar", "https://mirror/a.jar"}}, {"hashes", {{"sha1", sha}}}, {"fileSize", 3}},
          {{"path", "mods/server.jar"}, {"downloads", {"https://x/s.jar"}}, {"env", {{"client", "unsupported"}}}},
          {{"path", "mods/b.jar"}, {"downloads", {"https://x/b.jar"}}, {"env", {{"client", "optional"}}}},
          {{"path", "../escape.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "mods/../../escape.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "/etc/escape.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "C:/escape.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "mods/line\nbreak.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "mods/next\u0085line.jar"}, {"downloads", {"https://x/e.jar"}}},
          {{"path", "mods/nowhere.jar"}, {"downloads", json::array()}},
          {{"path", ""}, {"downloads", {"https://x/e.jar"}}}}},
    };
    // A manifest.json beside the index does not make it a CurseForge pack.
    const fs::path archive = pack(dir, "p.mrpack", {{"manifest.json", "{}"}, {"modrinth.index.json", index.dump()}});
    auto info = read_pack_info(archive);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "Speedy");
    EXPECT_EQ(info->game_version, "1.20.1");
    EXPECT_EQ(info->loader, ModLoader::fabric);
    EXPECT_EQ(info->loader_version, "0.15.11");
    ASSERT_EQ(info->files.size(), 2u);
    EXPECT_EQ(info->files[0].path, "mods/a.jar");
    EXPECT_EQ(info->files[0].url, "https://x/a.jar");
    EXPECT_EQ(info->files[0].sha1, sha);
    EXPECT_EQ(info->files[0].size, 3u);
    EXPECT_EQ(info->files[1].path, "mods/b.jar");
    // An entry without hashes keeps an empty sha1.
    EXPECT_EQ(info->files[1].sha1, std::nullopt);
}

TEST(PackReader, AModrinthIndexNamesTheFirstLoaderThatHoldsText) {
    struct Case {
        json deps;
        std::string loader;
    };
    // The choice follows a fixed preference, not key order. Neoforge and quilt beat forge, and
    // fabric beats quilt. A non-string version makes its loader ineligible. With no loader keys
    // the result is vanilla.
    const std::vector<Case> cases = {
        {{{"forge", "47.1.0"}, {"neoforge", "20.4.1"}}, "neoforge"},
        {{{"quilt-loader", "0.26.0"}, {"forge", "47.1.0"}}, "quilt"},
        {{{"fabric-loader", "0.15.11"}, {"quilt-loader", "0.26.0"}}, "fabric"},
        {{{"fabric-loader", 1}, {"forge", "47.1.0"}}, "forge"},
        {json::object(), "vanilla"},
    };
    for (const Case& c : cases) {
        json deps = c.deps;
        deps["minecraft"] = "1.20.1";
        EXPECT_EQ(modrinth_pack_info({{"dependencies", deps}}).loader, mod_loader(c.loader)) << deps.dump();
    }
}

TEST(PackReader, McbbsAndOwnManifestsAndTheirFailures) {
    test::TempDir dir;
    const json meta = {
        {"addons", {{{"id", "game"}, {"version", "1.12.2"}}, {{"id", "forge"}, {"version", "14.23.5.2860"}}, {{"id", "optifine"}, {"version", "1"}}}},
        {"files", {{{"projectID", 1}, {"fileID", 2}, {"force", false}}, {{"projectID", 1}, {"fileID", 2}},
                   {{"projectID", "1"}, {"fileID", 2}}, {{"projectID", 3}, {"fileID", 4}, {"force", true}}}},
    };
    // The game version comes from the addon with id "game". The forge addon gives both the loader
    // and its version.
    auto mcbbs = read_pack_info(pack(dir, "m.zip", {{"mcbbs.packmeta", meta.dump()}}));
    ASSERT_TRUE(mcbbs) << mcbbs.error().message;
    EXPECT_EQ(mcbbs->name, "MCBBS-Pack");
    EXPECT_EQ(mcbbs->game_version, "1.12.2");
    EXPECT_EQ(mcbbs->loader, ModLoader::forge);
    EXPECT_EQ(mcbbs->loader_version, "14.23.5.2860");
    EXPECT_EQ(mcbbs->curseforge_files, (std::vector<CurseForgeFileRef>{{1, 2}, {3, 4}}));

    // A quarn manifest without a name reads as "Imported". Without a loader, the loader is nullopt
    // and its version is empty.
    auto own = read_pack_info(pack(dir, "o.quarn.zip", {{"quarn-pack.json", R"({"game_version": "1.20.1"})"}}));
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->name, "Imported");
    EXPECT_EQ(own->loader, std::nullopt);
    EXPECT_EQ(own->loader_version, "");

    const std::string unsupported =
        "不支持的整合包格式（支持 Modrinth .mrpack、CurseForge manifest.json、MCBBS/HMCL 整合包与 .quarn.zip）";
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> failures = {
        {{{"modrinth.index.json", R"({"dependencies": {"fabric-loader": "1"}})"}}, "整合包缺少 minecraft 版本"},
        {{{"mcbbs.packmeta", R"({"addons": [{"id": "forge", "version": "1"}]})"}}, "mcbbs.packmeta 缺少 game 版本"},
        {{{"quarn-pack.json", R"({"name": "x"})"}}, "缺少 game_version"},
        {{{"readme.txt", "no manifest"}}, unsupported},
        // A "manifest.json" alone that names no game is a CurseForge manifest without its version.
        {{{"manifest.json", "{}"}}, "manifest 缺少 minecraft.version"},
        // An index above 8 MiB counts as absent.
        {{{"modrinth.index.json", R"({"dependencies": {"minecraft": "1.20.1"}})" + std::string(9u << 20, ' ')}}, unsupported},
    };
    for (const auto& [members, message] : failures) {
        auto failed = read_pack_info(pack(dir, "f.zip", members));
        ASSERT_FALSE(failed) << message;
        EXPECT_EQ(failed.error().message, message);
    }
    EXPECT_FALSE(read_pack_info(dir.write("bad.zip", "not an archive")));

    // A CurseForge manifest is read for the one installer too, its overrides folder with it.
    auto cf = read_pack_info(pack(dir, "cf.zip", {{"manifest.json", R"({"name": "C", "overrides": "extra",
        "minecraft": {"version": "1.20.1", "modLoaders": [{"id": "forge-47.2.0"}]}, "files": [{"projectID": 5, "fileID": 6}]})"},
                                                  {"mcbbs.packmeta", meta.dump()}}));
    ASSERT_TRUE(cf) << cf.error().message;
    EXPECT_EQ(cf->name, "C");
    EXPECT_EQ(cf->loader, ModLoader::forge);
    EXPECT_EQ(cf->loader_version, "47.2.0");
    EXPECT_EQ(cf->overrides, "extra");
    EXPECT_EQ(cf->curseforge_files, (std::vector<CurseForgeFileRef>{{5, 6}}));
}

// Maps each file's path, relative to dir and with forward slashes, to its text. Symbolic links map
// to "link", so an extracted link would show up in the comparison. The iterator does not descend
// through links.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() || it->is_symlink())
            out[fs::relative(it->path(), dir).generic_string()] = it->is_symlink() ? "link" : test::read_text(it->path());
    return out;
}

// Entries under overrides, client-overrides and clientOverrides all land at the game root.
// Directory entries are skipped, and backslashes are read as separators.
TEST(PackReader, OverridesLandInsideTheGameDirectoryTheLaterEntryWinning) {
    test::TempDir dir;
    const fs::path archive = dir.write(
        "p.zip", test::raw_zip({{"modrinth.index.json", "{}"},
                                {"overrides/config/a.cfg", "first"},
                                {"client-overrides/config/a.cfg", "second"},
                                {"overrides/mods/", ""},
                                {"overrides/", ""},
                                {"overrides/mods/Foo.JAR", "foo"},
                                {"overrides/mods/sub/x.jar", "x"},
                                {"overrides\\mods\\a.jar", "a"},
                                {"clientOverrides/options.txt", "o"},
                                {"overrides/../escape.txt", "x"},
                                {"overrides//abs.txt", "x"},
                                {"overrides/C:/drive.txt", "x"},
                                {"overrides/mods/link", (dir / "outside").string(), true},
                                {"elsewhere/config/b.cfg", "not an override"}}));
    dir.write("outside/keep.txt", "keep");
    std::size_t refused = 0;
    auto jars = extract_pack_overrides(archive, "overrides", dir / "game", &refused);
    ASSERT_TRUE(jars) << jars.error().message;
    // The returned set holds only the names of jars directly in mods, whatever the case of the
    // extension, so sub/x.jar is not in it.
    EXPECT_EQ(*jars, (std::set<std::string>{"Foo.JAR", "a.jar"}));
    // Four entries are refused: the "../" path, the empty segment after the prefix, the drive path
    // and the link pointing outside. The entry under "elsewhere" is ignored and not counted.
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(files_below(dir.path()),
              (std::map<std::string, std::string>{{"p.zip", test::read_text(archive)},
                                                  {"outside/keep.txt", "keep"},
                                                  {"game/config/a.cfg", "second"},
                                                  {"game/mods/Foo.JAR", "foo"},
                                                  {"game/mods/sub/x.jar", "x"},
                                                  {"game/mods/a.jar", "a"},
                                                  {"game/options.txt", "o"}}));
}

TEST(PackReader, OverridesBeyondTheLimitAreRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    // Four MiB of zero bytes expand to far more than the archive's size.
    const fs::path archive = pack(dir, "bomb.zip", {{"overrides/a.txt", "a"}, {"overrides/big.bin", std::string(4u << 20, '\0')}});
    auto refused = extract_pack_overrides(archive, "overrides", dir / "game", nullptr,
                                                   ExtractLimit{.floor = 1u << 20, .ratio = 100});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(dir / "game"));
}

}  // namespace
}  // namespace quarn::catalog
