// The market's install command: CurseForge content with dependencies breadth first, worlds, data
// packs, the dispatch to the other installers, and where files land.
#include <gtest/gtest.h>

#include "lib/dispatch.hpp"
#include "market/commands.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::market {
namespace {

namespace fs = std::filesystem;

// A CurseForge file tagged for 1.20.1 and Fabric, the game and loader install() asks for, with the
// given project ids as its required dependencies.
test::CfFileSpec cf_fabric(std::uint64_t id, std::string name, std::vector<std::uint64_t> required = {}) {
    return {.id = id, .name = std::move(name), .game_versions = {"1.20.1", "Fabric"}, .required = std::move(required)};
}

// The CurseForge projects whose files were listed, in order.
std::vector<std::string> listed(const test::FakeCatalog& cat) {
    // Takes the text between mods/ and the next slash, so
    // `/mirror/curseforge/v1/mods/12/files?...` gives `12`. With no further slash, npos minus
    // start runs past the end and the whole tail is kept.
    std::vector<std::string> out;
    for (const auto& t : cat.requests_under("/mirror/curseforge/v1/mods/")) {
        const auto start = std::string_view("/mirror/curseforge/v1/mods/").size();
        out.push_back(t.substr(start, t.find('/', start) - start));
    }
    return out;
}

class MarketInstall : public ::testing::Test {
protected:
    // Every test starts from an instance `inst` whose version file exists, so the instance checks
    // pass unless a test names another.
    void SetUp() override { dir_.write("root/versions/inst/inst.json", R"({"id": "inst"})"); }

    // A direct call for game 1.20.1 with Fabric and the BMCLAPI source. `save` is the target world
    // a data pack needs.
    Result<std::string> install(std::string platform, std::string project, std::string type,
                                std::optional<std::string> save = std::nullopt, std::string id = "inst") {
        return market_install(app_.job(), root_.string(), id, platform, project, type, "1.20.1", ModLoader::fabric, DownloadSource::bmclapi,
                              save);
    }

    // The page's call, read by the command's row: `loader` is the text the page sends.
    shell::Reply call(std::string platform, std::string project, std::string type, std::string loader) {
        // The payload goes through the command table as JSON, so the loader text is parsed as the
        // page's would be.
        const json payload{{"root", root_.string()}, {"instance_id", "inst"},    {"platform", platform},
                           {"project_id", project},  {"project_type", type},     {"game_version", "1.20.1"},
                           {"loader", loader},       {"source", "official"},     {"target_save", nullptr}};
        return lib::run_command(*lib::find_command("market_install"), app_, &payload);
    }

    test::TempDir dir_;
    fs::path root_ = dir_ / "root";
    test::FakeCatalog cat_;
    test::RecordingApp app_;
};

TEST_F(MarketInstall, CurseForgeDependenciesAreFollowedBreadthFirst) {
    // Project 1 needs 2 and 3, 2 needs 4 and 1 again, and 3 needs 4. Breadth first lists 1, then 2
    // and 3, then 4; neither the cycle back to 1 nor the second path to 4 lists a project twice.
    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar", {2, 3})});
    cat_.cf_project(2, {}, {cf_fabric(21, "a.jar", {4, 1})});
    cat_.cf_project(3, {}, {cf_fabric(31, "b.jar", {4})});
    cat_.cf_project(4, {}, {cf_fabric(41, "c.jar")});
    auto r = install("curseforge", "1", "mod");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "m.jar, a.jar, b.jar, c.jar");
    EXPECT_EQ(listed(cat_), (std::vector<std::string>{"1", "2", "3", "4"}));
    // The first listing is filtered by game version and loader, with Fabric sent as modLoaderType
    // 4.
    EXPECT_EQ(cat_.requests_under("/mirror/curseforge/v1/mods/1/").front(),
              "/mirror/curseforge/v1/mods/1/files?pageSize=10&gameVersion=1.20.1&modLoaderType=4");
    // A fresh instance with nothing in the root: its own folder is its game directory.
    EXPECT_TRUE(fs::exists(root_ / "versions/inst/mods/c.jar"));
}

TEST_F(MarketInstall, AtMostTwentyFiveProjectsAndTheRestIsReported) {
    std::vector<std::uint64_t> deps;
    // Thirty dependencies, numbered 100 to 129, each with its own file.
    for (std::uint64_t d = 100; d < 130; ++d) {
        deps.push_back(d);
        cat_.cf_project(d, {}, {cf_fabric(d * 10, "d" + std::to_string(d) + ".jar")});
    }
    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar", deps)});
    auto r = install("curseforge", "1", "mod");
    ASSERT_TRUE(r) << r.error().message;
    // The cap counts project 1 itself, so dependencies 100 to 123 are installed and the six from
    // 124 to 129 are counted in the answer's note.
    EXPECT_TRUE(r->ends_with(", d123.jar（前置依赖超过 25 个项目，另有 6 项未安装）")) << *r;
    const auto logs = app_.payloads("log");
    // The warning log names each project left unresolved, by dependency number.
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        json({{"level", "warn"},
                              {"text", "前置依赖超过 25 个项目，未再解析：前置依赖 #124, 前置依赖 #125, 前置依赖 #126, "
                                       "前置依赖 #127, 前置依赖 #128, 前置依赖 #129"}})),
              logs.end());
    // 25 listings: project 1 plus its first 24 dependencies.
    EXPECT_EQ(listed(cat_).size(), 25u);
    EXPECT_TRUE(fs::exists(root_ / "versions/inst/mods/d123.jar"));
    EXPECT_FALSE(fs::exists(root_ / "versions/inst/mods/d124.jar"));
}

TEST_F(MarketInstall, AFallbackNeverTakesAFileForAnotherLoaderOrVersion) {
    // Nothing for Fabric 1.20.1: a Forge file for 1.20.1 and a Fabric file for 1.19.2.
    cat_.cf_project(1, {}, {{.id = 12, .name = "forge.jar", .game_versions = {"1.20.1", "Forge"}},
                            {.id = 11, .name = "old-fabric.jar", .game_versions = {"1.19.2", "Fabric"}}});
    // Neither file fits both Fabric and 1.20.1, so the install fails rather than take either one.
    auto r = install("curseforge", "1", "mod");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "该资源暂无适配 Minecraft 1.20.1 (Fabric) 的版本");
    EXPECT_FALSE(fs::exists(root_ / "versions/inst/mods/forge.jar"));

    // An untagged file for the version is found by the wider listing.
    cat_.cf_project(2, {}, {{.id = 22, .name = "forge.jar", .game_versions = {"1.20.1", "Forge"}},
                            {.id = 21, .name = "plain.jar", .game_versions = {"1.20.1"}}});
    cat_.server().clear_log();
    // `plain.jar` carries only a version tag. The filtered listing misses it, and a second listing
    // without filters (pageSize=50) finds it while still passing over the Forge file.
    auto plain = install("curseforge", "2", "mod");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, "plain.jar");
    EXPECT_EQ(cat_.requests_under("/mirror/curseforge/v1/mods/2/").back(), "/mirror/curseforge/v1/mods/2/files?pageSize=50");

    // Packs have no wider listing.
    cat_.cf_project(3, {}, {{.id = 31, .name = "old.zip", .game_versions = {"1.19.2"}}});
    // A resource pack's 1.19.2 file is not taken, and the message still names the loader of the
    // call.
    auto pack = install("curseforge", "3", "resourcepack");
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error().message, "该资源暂无适配 Minecraft 1.20.1 (Fabric) 的版本");
}

TEST_F(MarketInstall, ContentGoesToTheGameDirectoryTheModsPageLists) {
    // The root already holds the player's mods and worlds, the version folder nothing: the root is
    // the game directory, and an install must not start a second "mods" that would hide them.
    dir_.write("root/mods/existing.jar", "x");
    dir_.write("root/saves/World/level.dat", "x");
    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar")});
    cat_.mr_project("R", {}, {{.id = "r", .game_versions = {"1.20.1"}, .files = {{"r.zip", ""}}}});
    // With mods and saves in the root and nothing under the version folder, both installs below
    // write into the root.
    ASSERT_TRUE(install("curseforge", "1", "mod"));
    ASSERT_TRUE(install("modrinth", "R", "resourcepack"));
    EXPECT_TRUE(fs::exists(root_ / "mods/m.jar"));
    EXPECT_TRUE(fs::exists(root_ / "resourcepacks/r.zip"));
    EXPECT_FALSE(fs::exists(root_ / "versions/inst/mods"));
    EXPECT_FALSE(fs::exists(root_ / "versions/inst/resourcepacks"));

    // A data pack goes into the named world under that same game directory.
    cat_.cf_project(2, {}, {{.id = 21, .name = "dp.zip", .game_versions = {"1.20.1"}}});
    auto dp = install("curseforge", "2", "datapack", "World");
    ASSERT_TRUE(dp) << dp.error().message;
    EXPECT_TRUE(fs::exists(root_ / "saves/World/datapacks/dp.zip"));
    EXPECT_FALSE(fs::exists(root_ / "versions/inst/saves"));
}

TEST_F(MarketInstall, APlayersOwnFileIsNeverReplacedAndUncheckedFilesAreSaidSo) {
    dir_.write("root/versions/inst/mods/user.jar", "the player's own");
    // Dependency 2's file has the name of a file the player put there themselves.
    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar", {2})});
    cat_.cf_project(2, {}, {cf_fabric(21, "user.jar")});
    auto r = install("curseforge", "1", "mod");
    // One refused file makes the whole answer a failure, though m.jar was installed and the
    // message says so.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "已安装：m.jar；但有 1 项未能安装：user.jar：文件夹中已有同名文件「user.jar」，"
                                 "它不是该资源的文件，为保护它未覆盖");
    EXPECT_EQ(test::read_text(root_ / "versions/inst/mods/user.jar"), "the player's own");
    EXPECT_TRUE(fs::exists(root_ / "versions/inst/mods/m.jar"));

    // Without a SHA-1: fetched over https with its size checked, and the answer says so.
    test::CfFileSpec unchecked = cf_fabric(31, "plain.jar");
    // Without a SHA-1 the file is still taken, but only its size is checked, and the answer adds a
    // note saying so.
    unchecked.with_sha1 = false;
    cat_.cf_project(3, {}, {unchecked});
    auto taken = install("curseforge", "3", "mod");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(*taken, "plain.jar（plain.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验）");
    EXPECT_EQ(test::read_text(root_ / "versions/inst/mods/plain.jar"), "plain.jar bytes");
}

TEST_F(MarketInstall, DataPacksNeedAnExistingWorldOfTheInstance) {
    dir_.write("root/versions/inst/saves/My World/level.dat", "x");
    // The 1.21 version is passed over. The 1.20.1 one has two files and primary index 1, so d.zip,
    // not x.zip, is installed.
    cat_.mr_project("D", {}, {{.id = "new", .game_versions = {"1.21"}, .files = {{"new.zip", ""}}},
                              {.id = "old", .game_versions = {"1.20.1"}, .files = {{"x.zip", ""}, {"d.zip", ""}}, .primary = 1}});
    // No world, a blank name, a name that climbs out of saves, and a world that is not there: each
    // is refused with its own message.
    const std::vector<std::pair<std::optional<std::string>, std::string>> refused = {
        {std::nullopt, "请先选择一个要安装数据包的目标地图存档"},
        {"  ", "请先选择一个要安装数据包的目标地图存档"},
        {"../My World", "存档名称不合法：../My World"},
        {"Nowhere", "找不到存档「Nowhere」，请刷新存档列表后重试"},
    };
    for (const auto& [save, message] : refused) {
        auto r = install("modrinth", "D", "datapack", save);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }
    // All four refusals come before any request to the catalogue.
    EXPECT_TRUE(cat_.server().requests().empty()) << "nothing is asked before the world is known";

    auto r = install("modrinth", "D", "datapack", "My World");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "d.zip");
    EXPECT_TRUE(fs::exists(root_ / "versions/inst/saves/My World/datapacks/d.zip"));

    // Without a version for the game, the unfiltered list offers only another game's version.
    cat_.mr_project("N", {}, {{.id = "new", .game_versions = {"1.21"}, .files = {{"new.zip", ""}}}});
    // N has only a 1.21 version. The filtered listing finds nothing, and the unfiltered second
    // listing offers only 1.21, which is still refused, making two listings in all.
    auto none = install("modrinth", "N", "datapack", "My World");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "找不到可下载的数据包文件");
    EXPECT_EQ(cat_.requests_under("/mirror/modrinth/v2/project/N/version").size(), 2u);
}

TEST_F(MarketInstall, ADataPackNeverReplacesAPlayersFileOfTheSameName) {
    dir_.write("root/versions/inst/saves/W/level.dat", "x");
    cat_.mr_project("D", {}, {{.id = "d", .game_versions = {"1.20.1"}, .files = {{"d.zip", ""}}}});
    cat_.cf_project(2, {}, {{.id = 21, .name = "d.zip", .game_versions = {"1.20.1"}}});
    // Both catalogues must treat a same-name data pack alike.
    for (const std::string platform : {"modrinth", "curseforge"}) {
        SCOPED_TRACE(platform);
        // The player's own file is written before each platform's run and removed again below.
        dir_.write("root/versions/inst/saves/W/datapacks/d.zip", "the player's own");
        auto r = install(platform, platform == "modrinth" ? "D" : "2", "datapack", "W");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "d.zip：文件夹中已有同名文件「d.zip」，它不是该资源的文件，为保护它未覆盖");
        EXPECT_EQ(test::read_text(root_ / "versions/inst/saves/W/datapacks/d.zip"), "the player's own");

        // The catalogue's own file already in place is kept as it is.
        fs::remove(root_ / "versions/inst/saves/W/datapacks/d.zip");
        ASSERT_TRUE(install(platform, platform == "modrinth" ? "D" : "2", "datapack", "W"));
        // The count of file downloads must not change on the second install. The file already in
        // place is recognized as the catalogue's own and kept, not fetched again.
        const std::size_t fetched = cat_.file_requests();
        auto again = install(platform, platform == "modrinth" ? "D" : "2", "datapack", "W");
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(*again, "d.zip");
        EXPECT_EQ(cat_.file_requests(), fetched);
        EXPECT_EQ(test::read_text(root_ / "versions/inst/saves/W/datapacks/d.zip"), "d.zip bytes");
    }
}

TEST_F(MarketInstall, WorldsAreDownloadedAndInstalledUnderAFreeName) {
    // A world named Sky Block already exists, so the download lands under the next free name.
    dir_.write("root/versions/inst/saves/Sky Block/level.dat", "mine");
    cat_.cf_project(5, {}, {{.id = 51, .name = "Sky Block.zip", .game_versions = {"1.20.1"},
                             .bytes = test::make_zip({{"level.dat", "downloaded"}})}});
    auto r = install("curseforge", "5", "world");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Sky Block_2");
    // The downloaded zip is kept in the root's downloads folder.
    EXPECT_TRUE(fs::exists(root_ / "downloads/Sky Block.zip"));
    EXPECT_EQ(test::read_text(root_ / "versions/inst/saves/Sky Block/level.dat"), "mine");
    EXPECT_EQ(test::read_text(root_ / "versions/inst/saves/Sky Block_2/level.dat"), "downloaded");

    // Project 6 is never registered, so there is nothing to install.
    auto none = install("curseforge", "6", "world");
    ASSERT_FALSE(none);
}

TEST_F(MarketInstall, InstancesAndRootsAreCheckedFirst) {
    // An id with a slash is refused by the name check, before the instance is looked up.
    auto bad = install("curseforge", "1", "mod", std::nullopt, "../inst");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "实例名称不合法：不能含有字符「/」（/ \\ : * ? \" < > | 都不能用）");
    auto missing = install("curseforge", "1", "mod", std::nullopt, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "实例「gone」不存在，请刷新实例列表后重试");
    // A mistyped game folder is said the same way, and nothing is made there.
    const fs::path mistyped = dir_ / "rooot";
    // A root that does not exist reads as a missing instance, and the attempt does not create that
    // folder.
    auto typo = market_install(app_.job(), mistyped.string(), "inst", "curseforge", "1", "mod", "1.20.1", ModLoader::fabric,
                               DownloadSource::bmclapi, std::nullopt);
    ASSERT_FALSE(typo);
    EXPECT_EQ(typo.error().message, "实例「inst」不存在，请刷新实例列表后重试");
    EXPECT_FALSE(fs::exists(mistyped));
    // None of the three failures reached the catalogue.
    EXPECT_TRUE(cat_.server().requests().empty());
}

TEST_F(MarketInstall, AFolderThePlayerLinkedOutOfTheRootReceivesTheInstall) {
    // Each case links one folder the install writes to (in the version's own game directory) to
    // a folder outside the root, as a player shares one folder between instances: the file
    // lands there. A link that leads to nothing is refused before the catalogue is asked.
    dir_.write("root/versions/inst/saves/World/level.dat", "x");
    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar")});
    cat_.mr_project("R", {}, {{.id = "r", .game_versions = {"1.20.1"}, .files = {{"r.zip", ""}}}});
    cat_.mr_project("D", {}, {{.id = "d", .game_versions = {"1.20.1"}, .files = {{"d.zip", ""}}}});
    cat_.mr_project("P", {}, {{.id = "p", .files = {{"p.mrpack", ""}}}});
    struct Case {
        std::string link, platform, project, type;
        std::optional<std::string> save;
        std::string file;
    };
    const Case cases[] = {
        {"versions/inst/mods", "curseforge", "1", "mod", std::nullopt, "m.jar"},
        {"versions/inst/resourcepacks", "modrinth", "R", "resourcepack", std::nullopt, "r.zip"},
        {"versions/inst/saves/World/datapacks", "modrinth", "D", "datapack", "World", "d.zip"},
        {"downloads", "modrinth", "P", "modpack", std::nullopt, "p.mrpack"},  // an empty pack: the import fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Each case gets its own outside folder, named by the content type.
        const fs::path outside = dir_ / ("outside-" + c.type);
        fs::create_directories(outside);
        // The link stands where the install would otherwise create a folder inside the root.
        fs::create_directory_symlink(outside, root_ / c.link);
        auto r = install(c.platform, c.project, c.type, c.save);
        // The empty pack's import fails, so only the other types must succeed. The downloaded file
        // lands outside in every case.
        if (c.type != "modpack") {
            EXPECT_TRUE(r) << r.error().message;
        }
        EXPECT_TRUE(fs::is_regular_file(outside / c.file));
        // The link itself stays in place; the install did not swap it for a real folder.
        EXPECT_TRUE(fs::is_symlink(root_ / c.link));
    }

    cat_.server().clear_log();
    fs::remove(root_ / "versions/inst/mods");
    // A link to a folder that does not exist is refused, its target is not created, and nothing is
    // requested.
    fs::create_directory_symlink(dir_ / "unmounted", root_ / "versions/inst/mods");
    auto r = install("curseforge", "1", "mod");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("路径经符号链接指向不存在的位置")) << r.error().message;
    EXPECT_FALSE(fs::exists(dir_ / "unmounted"));
    EXPECT_TRUE(cat_.server().requests().empty()) << "refused before the catalogue is asked";
}

TEST_F(MarketInstall, EachKindGoesToItsInstaller) {
    // Any platform other than "curseforge" takes Modrinth's road for a modpack, and any other than
    // "modrinth" takes CurseForge's for the rest.
    cat_.mr_project("P", {}, {{.id = "p", .files = {{"p.mrpack", ""}}}});
    // An unknown platform with a modpack takes Modrinth's road. The pack is downloaded to
    // downloads before its empty contents fail the import.
    auto mr = install("other", "P", "modpack", std::nullopt, "");
    ASSERT_FALSE(mr);
    EXPECT_TRUE(fs::exists(root_ / "downloads/p.mrpack"));

    cat_.cf_project(9, {}, {});
    // A CurseForge project with no files gives no client download for the pack.
    auto cf = install("curseforge", "9", "modpack", std::nullopt, "");
    ASSERT_FALSE(cf);
    EXPECT_EQ(cf.error().message, "找不到该整合包的客户端下载文件");

    cat_.cf_project(1, {}, {cf_fabric(11, "m.jar")});
    // An unknown platform with a mod takes CurseForge's road and installs from project 1.
    auto other = install("elsewhere", "1", "mod");
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(*other, "m.jar");
}

TEST_F(MarketInstall, TheRowReadsTheLoaderThePageNamesAndRefusesOneItDoesNotKnow) {
    cat_.mr_project("M", {}, {{.id = "m", .game_versions = {"1.20.1"}, .loaders = {"fabric", "quilt", "forge", "neoforge"},
                               .files = {{"m.jar", ""}}}});
    cat_.mr_project("R", {}, {{.id = "r", .game_versions = {"1.20.1"}, .loaders = {"minecraft"}, .files = {{"r.zip", ""}}}});
    cat_.cf_project(1, {}, {{.id = 11, .name = "c.jar", .game_versions = {"1.20.1", "Fabric", "Quilt", "Forge", "NeoForge"}}});
    // The percent-decoded last request under a path, or the empty text if there was none.
    const auto last = [&](std::string_view path) {
        const auto seen = cat_.requests_under(path);
        return seen.empty() ? std::string() : test::percent_decode(seen.back());
    };

    // The labels of the instance list, and the names in any letter case, as every catalogue names them.
    const std::vector<std::tuple<std::string, std::string, int>> loaders = {
        {"Fabric", "fabric", 4},     {"Quilt", "quilt", 5},   {"Forge", "forge", 1},
        {"NeoForge", "neoforge", 6}, {"fabric", "fabric", 4}, {"NEOFORGE", "neoforge", 6}};
    // Each row gives the text sent, the loader name Modrinth is asked for, and CurseForge's
    // modLoaderType number.
    for (const auto& [text, name, type] : loaders) {
        cat_.server().clear_log();
        const auto mr = call("modrinth", "M", "mod", text);
        ASSERT_TRUE(mr) << text << ": " << mr.error();
        EXPECT_TRUE(last("/modrinth/v2/project/M/version").ends_with("&loaders=[\"" + name + "\"]")) << text;
        const auto cf = call("curseforge", "1", "mod", text);
        ASSERT_TRUE(cf) << text << ": " << cf.error();
        EXPECT_TRUE(last("/mirror/curseforge/v1/mods/1/files").ends_with("&modLoaderType=" + std::to_string(type)))
            << text;
    }

    // The plain game ("Vanilla", and the empty text a modpack is sent with): a pack is asked for
    // without a loader; a mod for "vanilla", which has none, and the message names it as the list does.
    for (const std::string text : {"Vanilla", ""}) {
        cat_.server().clear_log();
        const auto pack = call("modrinth", "R", "resourcepack", text);
        ASSERT_TRUE(pack) << text << ": " << pack.error();
        EXPECT_EQ(last("/modrinth/v2/project/R/version").find("loaders"), std::string::npos) << text;
        const auto mod = call("modrinth", "M", "mod", text);
        ASSERT_FALSE(mod) << text;
        // A mod is asked for with the loader `vanilla`, which no version lists. The call fails,
        // with the loader named as the instance list shows it.
        EXPECT_EQ(mod.error(), "没有适用于 Minecraft 1.20.1 Vanilla 的版本");
        EXPECT_TRUE(last("/modrinth/v2/project/M/version").ends_with("&loaders=[\"vanilla\"]")) << text;
    }

    // Any other text is refused in the player's words before anything is asked: nothing trimmed,
    // the text shown short and without control characters.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"OptiFine", "未知的模组加载器「OptiFine」"},
        {" fabric", "未知的模组加载器「 fabric」"},
        {"Fabric\n" + std::string(40, 'x'), "未知的模组加载器「Fabric" + std::string(17, 'x') + "」"},
    };
    // In the long case the newline is dropped and the text cut short, leaving Fabric followed by
    // 17 x.
    for (const auto& [text, message] : refused) {
        cat_.server().clear_log();
        // Project M is used for both platforms, since the refusal comes before the project
        // matters.
        for (const auto* platform : {"modrinth", "curseforge"}) {
            const auto r = call(platform, "M", "mod", text);
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error(), message);
        }
        // Neither platform sent a request for the refused text.
        EXPECT_TRUE(cat_.server().requests().empty()) << text;
    }
}

}  // namespace
}  // namespace quarn::market
