// CurseForge modpacks: the manifest, the overrides, and a pack from the catalogue that ends as an
// instance the stand-in game starts in.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/pack_install.hpp"
#include "catalog/pack_reader.hpp"
#include "launch/commands.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/instances.hpp"
#include "support/recording_app.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;

// Zips the given entries plus a manifest.json at the archive root into pack.zip inside dir and
// returns its path; more is taken by value so the manifest can be appended.
fs::path pack(const test::TempDir& dir, const json& manifest,
              std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("manifest.json", manifest.dump());
    return dir.write("pack.zip", test::make_zip(more));
}

TEST(CurseForgeManifest, ReadsTheGameTheLoaderAndTheRequiredFiles) {
    test::TempDir dir;
    struct Case {
        json loaders;
        std::string loader, version;
    };
    // Among several loaders the one with primary true wins; "forge-" keeps forge with an empty
    // version; an unknown loader or none gives vanilla; a lone loader is taken even when primary
    // is not a boolean.
    const std::vector<Case> cases = {
        {{{{"id", "fabric-0.15.11"}}}, "fabric", "0.15.11"},
        {{{{"id", "forge-47.2.0"}, {"primary", false}}, {{"id", "neoforge-20.4.1"}, {"primary", true}}}, "neoforge", "20.4.1"},
        {{{{"id", "forge-"}}}, "forge", ""},
        {{{{"id", "liteloader-1.0"}}}, "vanilla", ""},
        {{{{"id", "quilt-0.26"}, {"primary", "yes"}}}, "quilt", "0.26"},
        {json::array(), "vanilla", ""},
    };
    for (const auto& c : cases) {
        auto m = read_curseforge_manifest(pack(dir, {{"minecraft", {{"version", "1.20.1"}, {"modLoaders", c.loaders}}}}));
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->loader, mod_loader(c.loader)) << c.loaders.dump();
        EXPECT_EQ(m->loader_version, c.version) << c.loaders.dump();
        // Without name or overrides in the manifest, "CF-Modpack" and "overrides" are used.
        EXPECT_EQ(m->name, "CF-Modpack");
        EXPECT_EQ(m->overrides, "overrides");
    }

    auto m = read_curseforge_manifest(pack(
        dir, {{"name", "P"}, {"overrides", "/custom/"}, {"minecraft", {{"version", "1.20.1"}}},
              {"files", {{{"projectID", 1}, {"fileID", 2}}, {{"projectID", 3}, {"fileID", 4}, {"required", false}},
                         {{"projectID", "5"}, {"fileID", 6}}, {{"projectID", 7}, {"fileID", 8}, {"required", "no"}}}}}));
    ASSERT_TRUE(m);
    // Of four entries only 1/2 and 7/8 remain: 3/4 has required false and 5/6 has a string
    // projectID, while a required that is not a boolean does not drop 7/8.
    EXPECT_EQ(m->files, (std::vector<CurseForgeFileRef>{{1, 2}, {7, 8}}));
    EXPECT_EQ(m->overrides, "/custom/");

    // A version given as a number counts as missing.
    auto no_version = read_curseforge_manifest(pack(dir, {{"minecraft", {{"version", 1}}}}));
    ASSERT_FALSE(no_version);
    EXPECT_EQ(no_version.error().message, "manifest 缺少 minecraft.version");
    // Only a manifest.json at the archive root is found; one inside a folder is not.
    auto no_manifest = read_curseforge_manifest(dir.write("other.zip", test::make_zip({{"x/manifest.json", "{}"}})));
    ASSERT_FALSE(no_manifest);
    EXPECT_EQ(no_manifest.error().message, "整合包内未找到 manifest.json");
}

TEST(CurseForgeManifest, InstanceNamesReplaceTheNineCharacters) {
    // Each of '/', ':' and '?' becomes '-', one for one, while spaces stay.
    EXPECT_EQ(pack_instance_name(std::string("A/B: C?"), "x"), "A-B- C-");
    // A name of only spaces falls back to the second argument.
    EXPECT_EQ(pack_instance_name(std::string("   "), "From manifest"), "From manifest");
    EXPECT_EQ(pack_instance_name(std::nullopt, "a<b>|\"*\\"), "a-b-----");
}

TEST(CurseForgeOverrides, FilesStayInsideTheGameDirectory) {
    test::TempDir dir;
    // The prefix "/custom/" matches entries under "custom/", so leading and trailing slashes of
    // the manifest's value are ignored.
    const fs::path archive = pack(dir, {{"minecraft", {{"version", "1.20.1"}}}},
                                  {{"custom/config/a.toml", "a"},
                                   {"overrides/mods/extra.JAR", "jar"},
                                   {"overrides/mods/sub/x.jar", "x"},
                                   {"client-overrides\\options.txt", "o"},
                                   {"overrides/../escape.txt", "no"},
                                   {"overrides/a..b", "fine"},
                                   {"overrides//abs.txt", "no"},
                                   {"other/ignored.txt", "no"}});
    // Counts entries skipped for leaving the game directory; entries outside every override
    // folder, like other/ignored.txt, are not counted.
    std::size_t refused = 0;
    auto jars = extract_pack_overrides(archive, "/custom/", dir / "game", &refused);
    ASSERT_TRUE(jars) << jars.error().message;
    // Only jars directly in mods are listed, so sub/x.jar is extracted but not named, and ".JAR"
    // is matched regardless of case.
    EXPECT_EQ(*jars, std::set<std::string>{"extra.JAR"});
    EXPECT_EQ(test::read_text(dir / "game/config/a.toml"), "a");
    EXPECT_EQ(test::read_text(dir / "game/mods/extra.JAR"), "jar");
    EXPECT_EQ(test::read_text(dir / "game/mods/sub/x.jar"), "x");
    // Entries under client-overrides are extracted too, and a backslash is read as a path
    // separator.
    EXPECT_EQ(test::read_text(dir / "game/options.txt"), "o");
    EXPECT_EQ(refused, 2u) << "the parent step and the rooted path";
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_EQ(test::read_text(dir / "game/a..b"), "fine") << "two dots inside a name are no parent step";
    EXPECT_FALSE(fs::exists(dir / "game/ignored.txt"));
    // The entry whose remainder starts with a slash is not written at the file-system root.
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

class CurseForgeModpack : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp publishes game version 1.20.1 whose client jar is served by the Mojang fake and
        // whose arguments pass the game directory, so the launched program can report where it
        // runs.
        const std::string jar = test::stand_in_jar();
        mojang_.sample_version("1.20.1", [&](json& doc) {
            doc["mainClass"] = "StandIn";
            doc["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
            doc["downloads"]["client"] = mojang_.serve("https://piston-data.mojang.com/v1/objects/s/standin.jar", jar);
            doc["arguments"] = {{"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}},
                                {"game", {"--username", "${auth_player_name}", "--gameDir", "${game_directory}"}}};
        });
        // The catalogue shares the Mojang fake's server; one endpoint file maps both.
        std::ifstream in(mojang_.endpoints_file());
        json map = json::parse(in);
        // Catalogue origins are added to the Mojang fake's map, replacing any same key, and
        // QUARN_ENDPOINTS points at the merged file through env_.
        for (const auto& [origin, base] : catalog_.endpoint_map()) map[origin] = base;
        env_.set("QUARN_ENDPOINTS", scratch_.write("all-endpoints.json", map.dump()).string());

        // Projects 10 and 11 each offer one mod jar for 1.20.1, the mods that the packs below ask
        // for.
        catalog_.cf_project(10, {}, {{.id = 101, .name = "jei.jar", .game_versions = {"1.20.1"}}});
        catalog_.cf_project(11, {}, {{.id = 111, .name = "sodium.jar", .game_versions = {"1.20.1"}}});
        root_ = scratch_.mkdir("root");
    }

    // Publishes a modpack project whose newest file is a server pack.
    void publish_pack(std::uint64_t project, const std::string& name, std::vector<json> files) {
        // The manifest lists no loaders, so the instance is the plain 1.20.1 game.
        const json manifest = {{"name", name},
                               {"minecraft", {{"version", "1.20.1"}, {"modLoaders", json::array()}}},
                               {"files", files}};
        // The overrides hold a config file and jei-old.jar, which lands in mods next to the
        // jei.jar the manifest asks for.
        const std::string client = test::make_zip({{"manifest.json", manifest.dump()},
                                                   {"overrides/config/pack.txt", "from the pack"},
                                                   {"overrides/mods/jei-old.jar", "an older jei"}});
        // Ids are project*10+2 for the server pack, listed first, and project*10+1 for the client
        // pack; for project 50 that is 502 and 501.
        catalog_.cf_project(project, {}, {{.id = project * 10 + 2, .name = "Pack-Server-1.0.zip", .bytes = "server"},
                                          {.id = project * 10 + 1, .name = "Pack 1.0.zip", .bytes = client}});
    }

    // Declaration order matters: mojang_ lives under scratch_ and catalog_ uses mojang_'s server,
    // and members are built in this order.
    test::TempDir scratch_;
    test::FakeMojang mojang_{scratch_ / "mojang"};
    test::FakeCatalog catalog_{mojang_.server()};
    test::ScopedEnv env_;
    test::RecordingApp app_;
    fs::path root_;
};

TEST_F(CurseForgeModpack, APackFromTheCatalogueBecomesAnInstanceTheGameStartsIn) {
    publish_pack(50, "Tech: Pack?", {{{"projectID", 10}, {"fileID", 101}}, {{"projectID", 11}, {"fileID", 111}}});
    // The project is given as its id in text, and the result is the name of the instance made.
    auto name = install_curseforge_modpack(app_.job(), test::game_root(root_), "50");
    ASSERT_TRUE(name) << name.error().message;
    // The pack's name "Tech: Pack?" becomes the instance name with ':' and '?' replaced.
    EXPECT_EQ(*name, "Tech- Pack-");

    const fs::path inst = root_ / "versions" / *name;
    // The downloaded pack keeps the catalogue's file name, space included.
    EXPECT_TRUE(fs::exists(root_ / "downloads/Pack 1.0.zip")) << "the client file, not the server pack";
    // sodium.jar comes from the manifest's file list and config/pack.txt from the overrides.
    EXPECT_TRUE(fs::exists(inst / "mods/sodium.jar"));
    EXPECT_EQ(test::read_text(inst / "config/pack.txt"), "from the pack");
    // The overrides' jar of the same mod id is kept; jars without an id stay as they are.
    EXPECT_TRUE(fs::exists(inst / "mods/jei.jar"));
    EXPECT_TRUE(fs::exists(inst / "mods/jei-old.jar"));
    // The install must end with a success log that names the instance.
    bool done = false;
    for (const auto& p : app_.payloads("log"))
        done |= p["level"] == "success" && p["text"] == "CurseForge 整合包「Tech- Pack-」安装完成！";
    EXPECT_TRUE(done);

    // The launch options name the new instance as the version id under the same root.
    auto opts = read_json<launch::LaunchOpts>(json{{"root", root_.string()}, {"id", *name}, {"java", "auto"},
                                                   {"memory", 1024}, {"username", "Alex"}, {"source", "official"},
                                                   {"extra_jvm", "-Dstandin.exit=0"}});
    ASSERT_TRUE(opts) << opts.error().message;
    auto account = launch::launch_game(app_.job(), *opts);
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(app_.wait_for("game-exit"), json(0)) << "the game exits by itself";
    // The program logs its working directory at the game level; a line naming the instance folder
    // shows it did not run in the root.
    bool ran_in_instance = false;
    for (const auto& p : app_.payloads("log"))
        ran_in_instance |= p["level"] == "game" && p["text"] == "CWD " + inst.string();
    EXPECT_TRUE(ran_in_instance) << "the game runs in the pack's own folder";
}

TEST_F(CurseForgeModpack, AnExistingInstanceIsNeverWrittenOver) {
    publish_pack(50, "Pack", {{{"projectID", 10}, {"fileID", 101}}});
    // A folder named Pack, with its own json and mod, exists before the install.
    scratch_.write("root/versions/Pack/Pack.json", R"({"id": "Pack", "mine": true})");
    scratch_.write("root/versions/Pack/mods/my-own.jar", "mine");
    auto name = install_curseforge_modpack(app_.job(), test::game_root(root_), "50");
    ASSERT_TRUE(name) << name.error().message;
    // The taken name is not reused; the new instance gets "Pack (2)".
    EXPECT_EQ(*name, "Pack (2)");
    EXPECT_EQ(test::read_text(root_ / "versions/Pack/Pack.json"), R"({"id": "Pack", "mine": true})");
    // Nothing from the pack goes into the existing folder.
    EXPECT_FALSE(fs::exists(root_ / "versions/Pack/mods/jei.jar"));
    EXPECT_TRUE(fs::exists(root_ / "versions/Pack (2)/mods/jei.jar"));
}

TEST_F(CurseForgeModpack, MissingModsMakeTheInstallAPartialFailureInTheFormatsOwnWords) {
    // Project 99 is not in the catalogue, so file 991 has nowhere to come from.
    publish_pack(50, "Pack", {{{"projectID", 10}, {"fileID", 101}}, {{"projectID", 99}, {"fileID", 991}}});
    auto name = install_curseforge_modpack(app_.job(), test::game_root(root_), "50");
    ASSERT_FALSE(name);
    // The failure counts the missing mods and lists each one as #project/file.
    EXPECT_EQ(name.error().message,
              "整合包已创建并解压覆盖配置，但部分模组下载未完成（1 个模组找不到可用的下载源（#99/991））");
    // The instance and the mods that did download are kept, not rolled back.
    EXPECT_TRUE(fs::exists(root_ / "versions/Pack/Pack.json")) << "the instance stays";
    EXPECT_TRUE(fs::exists(root_ / "versions/Pack/mods/jei.jar"));
    // Collects the warn and success lines; the last must describe the partial result, and none may
    // claim a complete install.
    std::vector<std::string> ending;
    for (const auto& p : app_.payloads("log"))
        if (p["level"] == "warn" || p["level"] == "success") ending.push_back(p["text"]);
    ASSERT_FALSE(ending.empty());
    EXPECT_EQ(ending.back(), "整合包主体与覆盖文件已解压完成，但有部分模组需重试：1 个模组找不到可用的下载源（#99/991）");
    for (const auto& line : ending) EXPECT_EQ(line.find("安装完成"), std::string::npos) << line;
}

TEST_F(CurseForgeModpack, ThePackFilesAreChosenAndCheckedBeforeAnythingIsInstalled) {
    // The only file is a server pack with a wrong SHA-1; it is still chosen, and then fails the
    // check.
    catalog_.cf_project(60, {}, {{.id = 601, .name = "only-server.zip", .server_pack = true, .wrong_sha1 = true}});
    auto bad = install_curseforge_modpack(app_.job(), test::game_root(root_), "60");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("SHA-1 校验值不符"), std::string::npos) << bad.error().message;
    // The pack that failed its check does not remain in downloads.
    EXPECT_FALSE(fs::exists(root_ / "downloads/only-server.zip"));

    // A project with no files gives an error instead of an empty install.
    catalog_.cf_project(61, {}, {});
    auto empty = install_curseforge_modpack(app_.job(), test::game_root(root_), "61");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "找不到该整合包的客户端下载文件");

    // A listed name with parent steps is refused before it names a file, and is shown as given.
    catalog_.cf_project(62, {}, {{.id = 621, .name = "../../evil.zip"}});
    auto evil = install_curseforge_modpack(app_.job(), test::game_root(root_), "62");
    ASSERT_FALSE(evil);
    EXPECT_EQ(evil.error().message, "非法文件名：../../evil.zip");

    auto odd = install_curseforge_modpack(app_.job(), test::game_root(root_), "1/../2?x=");
    ASSERT_FALSE(odd);
    // An odd project id is percent-encoded as one path segment of the files request, which asks
    // for 15 files per page.
    EXPECT_FALSE(catalog_.requests_under("/mirror/curseforge/v1/mods/1%2F..%2F2%3Fx%3D/files?pageSize=15").empty());
}

TEST_F(CurseForgeModpack, APackFileThatCannotBeCheckedIsNotFetched) {
    // Listed without a SHA-1 and without its size: nothing could tell a wrong file from the pack.
    const test::CfFileSpec unchecked{.id = 631, .name = "unchecked.zip", .with_sha1 = false};
    catalog_.cf_project(63, {}, {unchecked});
    json file = catalog_.cf_file_json(63, unchecked);
    file.erase("fileLength");
    // The listing is served again without the size field, replacing the fake's own, so the file
    // has neither hash nor size.
    catalog_.server().on("/mirror/curseforge/v1/mods/63/files", test::FakeResponse::json({{"data", {file}}}));
    // Counting file requests before and after shows the pack was never fetched.
    const std::size_t files_before = catalog_.file_requests();
    auto r = install_curseforge_modpack(app_.job(), test::game_root(root_), "63");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unchecked.zip：目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载");
    EXPECT_EQ(catalog_.file_requests(), files_before);
    EXPECT_FALSE(fs::exists(root_ / "downloads/unchecked.zip"));
}

}  // namespace
}  // namespace quarn::catalog
