// Modrinth projects into an instance's game directory, with their dependencies depth first.
#include <gtest/gtest.h>

#include "catalog/install_plan.hpp"
#include "catalog/pack_install.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/instances.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;

// Builds a version that fits Minecraft 1.20.1 with Fabric. Its id is "v-" plus the file name, it
// has one file with empty content, and its required dependencies are the given project ids in the
// order given. For example, fabric("m.jar", {"A", "B"}) gives version "v-m.jar", which requires A
// and then B.
test::MrVersionSpec fabric(std::string file, std::vector<std::string> required = {}) {
    return {.id = "v-" + file, .game_versions = {"1.20.1"}, .loaders = {"fabric"}, .files = {{file, ""}},
            .required = std::move(required)};
}

// The projects whose versions were asked for, in order.
std::vector<std::string> asked(const test::FakeCatalog& cat) {
    std::vector<std::string> out;
    for (const auto& t : cat.requests_under("/modrinth/v2/project/")) {
        // The prefix is 21 characters long. The id runs from there to the next slash. So
        // "/modrinth/v2/project/M/version?..." yields "M". With no later slash, find returns npos
        // and substr takes the rest of the path.
        const auto start = std::string_view("/modrinth/v2/project/").size();
        out.push_back(t.substr(start, t.find('/', start) - start));
    }
    return out;
}

// Each test gets a fresh temporary directory, a game directory inside it, a fake catalogue and an
// app that records every payload it is sent.
class ModrinthInstall : public ::testing::Test {
protected:
    // Plans against the folder that project_folder picks for the type, always for 1.20.1 and
    // Fabric, then fetches the plan. A planning error is passed back unchanged. On success the
    // string is the summary of the files installed.
    Result<std::string> install(std::string project, std::string type = "mod") {
        auto plan = plan_modrinth_install(app_.job(), game_ / project_folder(type), project, type, "1.20.1", ModLoader::fabric);
        if (!plan) return std::unexpected(plan.error());
        return fetch_plan(app_.job(), std::move(*plan));
    }
    // Gathers the text of each "log" payload at the given level, in the order the payloads were
    // emitted.
    std::vector<std::string> lines(std::string_view level) const {
        std::vector<std::string> out;
        for (const auto& p : app_.payloads("log"))
            if (p["level"] == level) out.push_back(p["text"]);
        return out;
    }

    // dir_ must stay declared before game_, because game_ is initialised from it and members are
    // initialised in declaration order.
    test::TempDir dir_;
    fs::path game_ = dir_ / "game";
    test::FakeCatalog cat_;
    test::RecordingApp app_;
};

TEST_F(ModrinthInstall, DependenciesAreFollowedDepthFirstLastListedFirst) {
    cat_.mr_project("M", {}, {fabric("m.jar", {"A", "B"})});
    cat_.mr_project("A", {}, {fabric("a.jar", {"C", "M"})});
    cat_.mr_project("B", {}, {fabric("b.jar")});
    cat_.mr_project("C", {}, {fabric("c.jar")});
    auto r = install("M");
    ASSERT_TRUE(r) << r.error().message;
    // The trace runs like this. M requires A and B, and the last one listed is taken first, so B
    // comes before A. A requires C and M. M is already planned, so only C is added. That gives m,
    // b, a, c.
    EXPECT_EQ(*r, "m.jar, b.jar, a.jar, c.jar");
    EXPECT_EQ(asked(cat_), (std::vector<std::string>{"M", "B", "A", "C"})) << "each project once, M not again";
    // The game version and the loader travel as URL-encoded JSON arrays, one value in each.
    EXPECT_EQ(cat_.requests_under("/modrinth/v2/project/M/version").front(),
              "/modrinth/v2/project/M/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");
    EXPECT_TRUE(cat_.requests_under("/mirror/modrinth").empty()) << "installs ask the official API";
    for (auto f : {"m.jar", "a.jar", "b.jar", "c.jar"}) EXPECT_TRUE(fs::exists(game_ / "mods" / f)) << f;
    EXPECT_EQ(lines("success").back(), "已安装：m.jar, b.jar, a.jar, c.jar");
}

TEST_F(ModrinthInstall, TheChainStopsAtThirtyProjectsAndSaysWhatIsLeftOut) {
    // This builds a chain of 32 projects, p0 requires p1 and so on, and p31 requires nothing. The
    // cap of 30 keeps p0 to p29. p30 is the one project met but not resolved, and p31 is never
    // reached, so the count left out is 1.
    for (int i = 0; i < 32; ++i) {
        std::vector<std::string> next;
        if (i < 31) next.push_back("p" + std::to_string(i + 1));
        cat_.mr_project("p" + std::to_string(i), {}, {fabric("p" + std::to_string(i) + ".jar", next)});
    }
    // Reaching the cap is no failure: the answer says how many were left out, the log which.
    auto r = install("p0");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->ends_with(", p29.jar（前置依赖超过 30 个项目，另有 1 项未安装）")) << *r;
    EXPECT_EQ(lines("warn"), std::vector<std::string>{"前置依赖超过 30 个项目，未再解析：依赖 p30"});
    // Thirty version requests show that the project past the cap is named without its versions
    // being asked for.
    EXPECT_EQ(asked(cat_).size(), 30u);
    EXPECT_TRUE(fs::exists(game_ / "mods/p29.jar"));
    EXPECT_FALSE(fs::exists(game_ / "mods/p30.jar"));
}

TEST_F(ModrinthInstall, ADependencyWithoutAFittingVersionIsAPartialFailure) {
    cat_.mr_project("M", {}, {fabric("m.jar", {"F"})});
    // F's only version is for Forge, so nothing fits the Fabric plan.
    cat_.mr_project("F", {}, {{.id = "f", .game_versions = {"1.20.1"}, .loaders = {"forge"}, .files = {{"f.jar", ""}}}});
    auto r = install("M");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "已安装：m.jar；但有 1 项未能安装：依赖 F：没有适用于 Minecraft 1.20.1 Fabric 的版本");
    EXPECT_TRUE(fs::exists(game_ / "mods/m.jar"));
    EXPECT_EQ(lines("warn").front(), "依赖 F：没有适用于 Minecraft 1.20.1 Fabric 的版本");
    // On a partial failure the summary of installed files goes into the error message, not into a
    // success log line.
    for (const auto& line : lines("success")) EXPECT_FALSE(line.starts_with("已安装")) << line;

    // When the project asked for has no fitting version, the error is the bare reason, with no
    // summary of installed files in front of it.
    auto none = install("F");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "没有适用于 Minecraft 1.20.1 Fabric 的版本");
}

TEST_F(ModrinthInstall, PacksGoToTheirFoldersWithoutLoaderOrDependencies) {
    // primary = 1 picks the second file, r.zip. The required X is listed, but resource packs do
    // not follow dependencies.
    cat_.mr_project("R", {}, {{.id = "r", .game_versions = {"1.20.1"}, .loaders = {"minecraft"},
                               .files = {{"r-extra.zip", ""}, {"r.zip", ""}}, .primary = 1, .required = {"X"}}});
    ASSERT_TRUE(install("R", "resourcepack"));
    EXPECT_TRUE(fs::exists(game_ / "resourcepacks/r.zip")) << "the primary file";
    EXPECT_FALSE(fs::exists(game_ / "resourcepacks/r-extra.zip"));
    EXPECT_EQ(asked(cat_), std::vector<std::string>{"R"});
    // Pack types leave the loader out of the version query.
    EXPECT_EQ(cat_.requests_under("/modrinth/v2/project/R/version").front().find("loaders"), std::string::npos);

    // A shader version with no loaders at all still installs, into shaderpacks.
    cat_.mr_project("S", {}, {{.id = "s", .game_versions = {"1.20.1"}, .files = {{"s.zip", ""}}}});
    ASSERT_TRUE(install("S", "shader"));
    EXPECT_TRUE(fs::exists(game_ / "shaderpacks/s.zip"));
}

TEST_F(ModrinthInstall, FilesInPlaceAreKeptAndOthersOfTheSameNameNeverReplaced) {
    cat_.mr_project("M", {}, {fabric("m.jar", {"A"})});
    cat_.mr_project("A", {}, {fabric("a.jar")});
    // These bytes are the same ones the fake catalogue serves for m.jar. A file identical to the
    // catalogue's is kept and only reported as skipped.
    dir_.write("game/mods/m.jar", test::FakeCatalog::file_bytes("m.jar", ""));
    // Another file under the catalogue's name is the player's, whatever it holds.
    dir_.write("game/mods/a.jar", "the player's a.jar");
    auto r = install("M");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "已安装：m.jar；但有 1 项未能安装：a.jar：文件夹中已有同名文件「a.jar」，它不是该资源的文件，为保护它未覆盖");
    EXPECT_EQ(lines("dim"), std::vector<std::string>{"m.jar 已存在，跳过"});
    EXPECT_EQ(test::read_text(game_ / "mods/a.jar"), "the player's a.jar");
    // No file is downloaded. m.jar is already correct, and a.jar is refused without being fetched.
    EXPECT_EQ(cat_.file_requests(), 0u);
}

TEST_F(ModrinthInstall, CatalogueNamesAndIdsNeverLeadOutOfTheirFolder) {
    // A file name that climbs out of the mods folder is rejected before anything is written.
    cat_.mr_project("E", {}, {fabric("../evil.jar")});
    auto r = install("E");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "非法文件名：../evil.jar");
    EXPECT_FALSE(fs::exists(dir_ / "evil.jar"));

    // The log is cleared so that front() below is the request made by the next install.
    cat_.server().clear_log();
    (void)install("../../x?y=1");
    // The first 46 characters cover the 21-character prefix, the 40-character encoded id and
    // "/versi". Slash, question mark and equals sign are all percent-encoded, so the id stays one
    // path segment.
    EXPECT_EQ(cat_.requests_under("/modrinth/v2/project/").front().substr(0, 46),
              "/modrinth/v2/project/..%2F..%2Fx%3Fy%3D1/versi");
}

TEST_F(ModrinthInstall, AModpackIsDownloadedAndHandedToTheImporter) {
    // The importer reads the pack before it asks anything of the network: a pack without its
    // game version stops there.
    const std::string pack = test::make_zip({{"modrinth.index.json", R"({"name": "P"})"}});
    // The pack's index has no minecraft dependency, so the import fails right after the download.
    cat_.mr_project("P", {}, {{.id = "p", .files = {{"pack.mrpack", pack}}}});
    auto r = install_modrinth_modpack(app_.job(), test::game_root(dir_ / "root"), "P");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "整合包缺少 minecraft 版本");
    // The archive is saved under the root's downloads folder before the importer reads it.
    EXPECT_EQ(test::read_text(dir_ / "root/downloads/pack.mrpack"), pack);

    // A project with no versions at all yields the not-found error.
    cat_.mr_project("Q", {}, {});
    auto none = install_modrinth_modpack(app_.job(), test::game_root(dir_ / "root"), "Q");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "找不到整合包版本");
}

// The pack brings mods of its own: a pack file the catalogue lists without a SHA-1 is fetched
// only over https with its size given.
TEST_F(ModrinthInstall, AModpackThatCannotBeCheckedIsNotFetched) {
    // Requests to the plain-http origin are routed to the fake server's "/plain" path, so the
    // final count shows whether it was ever contacted.
    auto origins = cat_.endpoint_map();
    origins["http://packs.example.com"] = cat_.server().url("/plain");
    const test::EndpointOverride mapped(origins);
    const std::string pack = test::make_zip({{"modrinth.index.json", R"({"name": "R"})"}});
    cat_.server().on("/plain/r.mrpack", test::FakeResponse::bytes(pack));
    cat_.server().on("/mrcdn/data/R/r.mrpack", test::FakeResponse::bytes(pack));
    // Wraps one file entry in a listing with a single version "r".
    const auto version = [](json file) { return json::array({{{"id", "r"}, {"files", json::array({file})}}}); };
    struct Case {
        json file;
        std::string message;  // empty: fetched
    };
    const std::vector<Case> cases{
        {{{"filename", "r.mrpack"}, {"url", "https://cdn.modrinth.com/data/R/r.mrpack"}},
         "r.mrpack：目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载"},
        {{{"filename", "r.mrpack"}, {"url", "http://packs.example.com/r.mrpack"}, {"size", pack.size()}},
         "r.mrpack：目录没有给出该文件的 SHA-1 校验值，且下载地址不是 https，未下载"},
        {{{"filename", "r.mrpack"}, {"url", "https://cdn.modrinth.com/data/R/r.mrpack"}, {"size", pack.size()}}, ""},
    };
    for (const auto& c : cases) {
        // The root is cleared on each pass, so a download left by an earlier case cannot satisfy
        // the check for this one.
        fs::remove_all(dir_ / "root");
        cat_.server().on("/modrinth/v2/project/R/version", test::FakeResponse::json(version(c.file)));
        auto r = install_modrinth_modpack(app_.job(), test::game_root(dir_ / "root"), "R");
        ASSERT_FALSE(r);
        if (c.message.empty()) {
            // The fetched case still fails, but only at the import step. That proves the download
            // went through.
            EXPECT_EQ(r.error().message, "整合包缺少 minecraft 版本");
            EXPECT_EQ(test::read_text(dir_ / "root/downloads/r.mrpack"), pack);
        } else {
            EXPECT_EQ(r.error().message, c.message);
            EXPECT_EQ(r.error().kind, ErrorKind::refused);
            EXPECT_FALSE(fs::exists(dir_ / "root/downloads/r.mrpack"));
        }
    }
    // The http address in the second case is never requested at all.
    EXPECT_EQ(cat_.server().count("/plain/r.mrpack"), 0u);
}

}  // namespace
}  // namespace quarn::catalog
