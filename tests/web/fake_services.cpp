// The remote services of the browser checks, on loopback: Mojang's hosts (tests/support's fake)
// with a small manifest whose release "1.20.1" is the stand-in game, Fabric's loader list for
// that release (two versions), Quilt's (none), the sign-in services (Microsoft's chain, the
// preset skin site as a Yggdrasil site whose account "player@example.com" with the password
// "pw-Secret-42" has the characters "Alex_Ygg" and "Steve_Ygg", and authlib-injector's release
// site and mirror serving an agent that prints "AGENT {API root}" in the game), a small content
// catalogue (tests/support's fake of the mod mirror, Modrinth and CurseForge, with searches,
// Chinese summaries and pictures as data addresses), and every other service origin answered
// 404 by the same server (so the Forge list, which lives on the mirror, fails), so that nothing
// the page sets off can leave the machine.
//
// The catalogue: Modrinth's "Sodium Extra" (Fabric, 1.20.1) requires "Sodium"; CurseForge's
// "Just Enough Items" (Fabric, 1.20.1); a search matches titles that hold the query. Only a search
// that names them finds CurseForge's mod "Many Deps", whose required projects pass an install's
// cap, and Modrinth's modpack "Broken Pack", one of whose files is gone. Modrinth's
// "lithium" and "ferritecore" have a version 2.0.0 for Fabric 1.20.1 beside 1.0.0, whose jars are
// written to SCRATCH/mods (the update check finds them by SHA-1); "cloth-config" is the library
// the repair fetches for a log naming cloth_config as missing.
//
//     quarn_fake_services SCRATCH_DIR
//
// Prints one JSON line {"endpoints": FILE, "base": URL, "status_port": PORT} once it is serving
// (QUARN_ENDPOINTS=FILE points `quarn` at it) and serves until its standard input closes or it
// is signalled. STATUS_PORT is a game server on 127.0.0.1 that answers the status protocol (a
// description with formatting codes, 7 of 64 players, "Paper 1.20.1", an icon) and the ping.
//
// A test takes the manifest service down and back up with GET BASE/control/manifest/down and
// BASE/control/manifest/up: while it is down the manifest answers 503; after
// BASE/control/manifest/garbage it answers a page that is no JSON. BASE/control/catalogue/down
// and /up do the same for the mod mirror (502) and Modrinth's own API (503).

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "game/endpoints.hpp"
#include "support/fake_accounts.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/fake_status.hpp"
#include "support/stand_in.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using quarn::json;
using namespace quarn::test;

namespace {

// The origins of the endpoint table that the Mojang fake does not cover (Fabric's metadata is
// served below).
namespace ep = quarn::endpoints;
constexpr std::string_view kOtherOrigins[] = {
    ep::mojang_launcher_meta, ep::mojang_launcher, ep::fabric_maven,    ep::quilt_meta,
    ep::quilt_maven_host,     ep::forge_maven,     ep::forge_files_host, ep::neoforge_maven_host,
    ep::ms_login,             ep::ms_identity,     ep::xbox_user_auth,  ep::xbox_xsts,     ep::mc_services,
    ep::mojang_session,       ep::mojang_api,      ep::mojang_textures,  ep::authlib_injector, ep::skin_site,
    ep::modrinth_web,
    ep::github_api,           ep::github_web,      ep::github_raw,       ep::gitlab_web,
};

// A library that takes its time, so that an install's progress can be seen.
void add_slow_library(FakeMojang& mojang, json& doc) {
    const std::string url = "https://libraries.minecraft.net/org/quarn/slow/1.0/slow-1.0.jar";
    const std::string bytes = make_zip({{"slow.txt", "slow"}});
    json rec = mojang.serve(url, bytes);
    auto slow = FakeResponse::bytes(bytes);
    slow.delay = std::chrono::milliseconds(1500);
    mojang.server().on(FakeMojang::local_path(url), slow);
    rec["path"] = "org/quarn/slow/1.0/slow-1.0.jar";
    doc["libraries"].push_back({{"name", "org.quarn:slow:1.0"}, {"downloads", {{"artifact", rec}}}});
}

// A one-pixel picture, so that icons and screenshots never leave the machine.
constexpr std::string_view kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::string fabric_mod(const std::string& id, const std::string& name) {
    return make_zip({{"fabric.mod.json", json{{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"name", name}}.dump()}});
}

bool title_matches(const std::string& title, const std::string& query) {
    return query.empty() || quarn::ascii_lower(title).find(quarn::ascii_lower(query)) != std::string::npos;
}

void add_catalogue(FakeCatalog& cat) {
    const json gallery = {{{"url", kPixel}, {"title", "截图一"}, {"featured", true}}};
    cat.mr_project("sodium-extra", {{"title", "Sodium Extra"}, {"game_versions", {"1.20", "1.20.1"}}, {"gallery", gallery}},
                   {{.id = "se1", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                     .files = {{"sodium-extra-0.5.jar", fabric_mod("sodium-extra", "Sodium Extra")}},
                     .required = {"sodium"}}});
    cat.mr_project("sodium", {{"title", "Sodium"}, {"game_versions", {"1.20.1"}}},
                   {{.id = "s1", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                     .files = {{"sodium-0.5.3.jar", fabric_mod("sodium", "Sodium")}}}});
    cat.cf_project(238222, {{"name", "Just Enough Items"}, {"screenshots", {{{"url", kPixel}, {"title", "JEI"}}}},
                            {"latestFilesIndexes", {{{"gameVersion", "1.20.1"}}}}},
                   {{.id = 4712345, .name = "jei-1.20.1-fabric.jar", .game_versions = {"1.20.1", "Fabric"},
                     .bytes = fabric_mod("jei", "Just Enough Items")}});

    const json mr_hits = {
        {{"project_id", "sodium-extra"}, {"title", "Sodium Extra"}, {"author", "FlashyReese"},
         {"description", "Features that should be in Sodium"}, {"downloads", 9000000}, {"icon_url", kPixel},
         {"display_categories", {"optimization"}}, {"date_modified", "2024-01-01T00:00:00Z"}},
        {{"project_id", "sodium"}, {"title", "Sodium"}, {"author", "jellysquid3"},
         {"description", "The fastest rendering engine"}, {"downloads", 50000000}, {"icon_url", ""},
         {"categories", {"optimization"}}, {"date_modified", "2024-01-01T00:00:00Z"}},
    };
    const json cf_hits = {
        {{"id", 238222}, {"name", "Just Enough Items"}, {"authors", {{{"name", "mezz"}}}},
         {"summary", "View Items and Recipes"}, {"downloadCount", 300000000}, {"logo", {{"thumbnailUrl", kPixel}}},
         {"categories", {{{"name", "Utility & QoL"}}}}, {"dateModified", "2024-01-01T00:00:00Z"}},
    };
    // Found only by a search that names them, so the lists the other checks read stay as they are.
    const json mr_searched = {
        {{"project_id", "broken-pack"}, {"title", "Broken Pack"}, {"author", "quarn"}, {"project_type", "modpack"},
         {"description", "A pack one of whose files is gone"}, {"downloads", 10}, {"icon_url", ""},
         {"categories", json::array()}, {"date_modified", "2024-01-01T00:00:00Z"}},
    };
    const json cf_searched = {
        {{"id", 700000}, {"name", "Many Deps"}, {"authors", {{{"name", "quarn"}}}}, {"classId", 6},
         {"summary", "Requires more projects than one install takes"}, {"downloadCount", 10},
         {"logo", {{"thumbnailUrl", kPixel}}}, {"categories", json::array()}, {"dateModified", "2024-01-01T00:00:00Z"}},
    };
    auto search = [](const json& hits, const json& searched, const char* title_key, const std::string& query,
                     const std::string& type) {
        json out = json::array();
        for (const auto& h : hits)
            if ((type == "mod" || type == "6") && title_matches(h[title_key], query)) out.push_back(h);
        for (const auto& h : searched) {
            const std::string kind = h.contains("classId") ? std::to_string(h["classId"].get<int>()) : h["project_type"].get<std::string>();
            if (kind == type && !query.empty() && title_matches(h[title_key], query)) out.push_back(h);
        }
        return out;
    };
    cat.on_mirror("/mirror/modrinth/v2/search", [=](const FakeRequest& r) {
        const auto q = query_params(r.query);
        const std::string facets = q.contains("facets") ? q.at("facets") : "";
        const std::string type = facets.find("project_type:mod\"") != std::string::npos       ? "mod"
                                 : facets.find("project_type:modpack\"") != std::string::npos ? "modpack"
                                                                                               : "other";
        json hits = search(mr_hits, mr_searched, "title", q.contains("query") ? q.at("query") : "", type);
        return FakeResponse::json({{"hits", hits}, {"total_hits", hits.size()}});
    });
    cat.on_mirror("/mirror/curseforge/v1/mods/search", [=](const FakeRequest& r) {
        const auto q = query_params(r.query);
        json hits = search(cf_hits, cf_searched, "name", q.contains("searchFilter") ? q.at("searchFilter") : "",
                           q.contains("classId") ? q.at("classId") : "");
        return FakeResponse::json({{"data", hits}, {"pagination", {{"totalCount", hits.size()}}}});
    });

    // "Many Deps" (Fabric, 1.20.1) requires 25 projects; an install takes 25 projects in all, so one
    // is left out, and one of those taken is listed without a SHA-1.
    std::vector<std::uint64_t> deps;
    for (std::uint64_t i = 1; i <= 25; ++i) {
        const std::uint64_t id = 700000 + i;
        deps.push_back(id);
        const std::string name = "many-dep-" + std::to_string(i) + ".jar";
        cat.cf_project(id, {{"name", "Many Dep " + std::to_string(i)}},
                       {{.id = id * 10, .name = name, .game_versions = {"1.20.1", "Fabric"},
                         .bytes = fabric_mod("many_dep_" + std::to_string(i), "Many Dep " + std::to_string(i)),
                         .with_sha1 = i != 3}});
    }
    cat.cf_project(700000, {{"name", "Many Deps"}},
                   {{.id = 7000000, .name = "many-deps.jar", .game_versions = {"1.20.1", "Fabric"},
                     .bytes = fabric_mod("many_deps", "Many Deps"), .required = deps}});

    // "Broken Pack", a Modrinth modpack for the plain game 1.20.1 whose one file is no longer on
    // Modrinth's CDN.
    const std::string gone = fabric_mod("gone", "Gone");
    const json index = {
        {"formatVersion", 1}, {"game", "minecraft"}, {"name", "Broken Pack"}, {"dependencies", {{"minecraft", "1.20.1"}}},
        {"files", {{{"path", "mods/gone.jar"},
                    {"downloads", {std::string(ep::modrinth_cdn) + "/data/gone/versions/g1/gone.jar"}},
                    {"hashes", {{"sha1", quarn::sha1_hex(gone)}}},
                    {"fileSize", gone.size()}}}}};
    cat.mr_project("broken-pack", {{"title", "Broken Pack"}, {"project_type", "modpack"}},
                   {{.id = "bp1", .game_versions = {"1.20.1"}, .loaders = {"minecraft"},
                     .files = {{"broken-pack-1.0.mrpack", make_zip({{"modrinth.index.json", index.dump()},
                                                                      {"overrides/config/broken.txt", "still here"}})}}}});
    cat.on_mirror("/mirror/translate/modrinth", FakeResponse::json(json::array(
        {{{"project_id", "sodium-extra"}, {"translated", "钠的额外功能：更多画面与性能选项"}}})));
    cat.on_mirror("/mirror/translate/curseforge", FakeResponse::json(json::array(
        {{{"modid", 238222}, {"translated", "查看物品与合成配方"}}})));
}

// Mods with a newer version on Modrinth for the mods page's update check, and a library that
// its repair finds by slug; the older jars are written to SCRATCH/mods for a test to copy into
// an instance (the lookups find versions by the SHA-1 of these exact bytes).
void add_mod_updates(FakeCatalog& cat, const fs::path& scratch) {
    auto two_versions = [&](const std::string& id, const std::string& name) {
        const std::string old_jar = fabric_mod(id, name);
        cat.mr_project(id, {{"title", name}},
                       {{.id = id + "-2", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                         .files = {{id + "-2.0.jar", make_zip({{"fabric.mod.json",
                                                                json{{"schemaVersion", 1}, {"id", id}, {"version", "2.0.0"},
                                                                     {"name", name}}.dump()}})}},
                         .number = "2.0.0"},
                        {.id = id + "-1", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                         .files = {{id + "-1.0.jar", old_jar}}, .number = "1.0.0"}});
        fs::create_directories(scratch / "mods");
        std::ofstream(scratch / "mods" / (id + "-1.0.jar"), std::ios::binary) << old_jar;
    };
    two_versions("lithium", "Lithium");
    two_versions("ferritecore", "FerriteCore");
    cat.mr_project("cloth-config", {{"title", "Cloth Config API"}},
                   {{.id = "cc1", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                     .files = {{"cloth-config-11.1.jar", fabric_mod("cloth-config", "Cloth Config v11")}}}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarn_fake_services SCRATCH_DIR\n";
        return 2;
    }
    const fs::path scratch = fs::absolute(argv[1]);
    std::string jar, agent;
    try {
        jar = stand_in_jar();
        agent = fake_agent_jar();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }

    FakeMojang mojang(scratch / "fake");
    mojang.sample_version("1.20.1", [&](json& doc) {
        doc["mainClass"] = "StandIn";
        doc["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
        doc["downloads"]["client"] = mojang.serve("https://piston-data.mojang.com/v1/objects/s/standin.jar", jar);
        doc["arguments"] = {
            {"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}},
            {"game", {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                      "${game_directory}"}}};
        add_slow_library(mojang, doc);
    });
    const json plain = {{"id", "x"}, {"type", "release"}, {"mainClass", "x"}, {"libraries", json::array()}};
    auto entry = [&](const std::string& id, const std::string& type, const std::string& time) {
        const std::string url = id == "1.20.1" ? mojang.url_of(id) : mojang.publish(id, plain);
        return json{{"id", id}, {"type", type}, {"url", url}, {"time", time}, {"releaseTime", time}};
    };
    const json manifest = {
        {"latest", {{"release", "1.20.1"}, {"snapshot", "23w31a"}}},
        {"versions",
         {entry("23w31a", "snapshot", "2023-08-01T12:00:00+00:00"), entry("1.20.1", "release", "2023-06-12T13:25:51+00:00"),
          entry("1.19.4", "release", "2023-03-14T12:56:18+00:00"), entry("b1.7.3", "old_beta", "2011-07-07T22:00:00+00:00")}},
    };
    enum class ManifestState { up, down, garbage };
    static std::atomic<ManifestState> manifest_state{ManifestState::up};
    mojang.server().on(FakeMojang::local_path(FakeMojang::manifest_url), [manifest](const FakeRequest&) {
        switch (manifest_state.load()) {
            case ManifestState::down: return FakeResponse::with_status(503);
            case ManifestState::garbage: return FakeResponse::text("<html><body>Service busy</body></html>");
            case ManifestState::up: break;
        }
        return FakeResponse::json(manifest);
    });
    for (const auto& [name, state] : {std::pair{"up", ManifestState::up}, std::pair{"down", ManifestState::down},
                                      std::pair{"garbage", ManifestState::garbage}}) {
        mojang.server().on(std::string("/control/manifest/") + name, [name, state](const FakeRequest&) {
            manifest_state = state;
            return FakeResponse::text(name);
        });
    }

    std::ifstream in(mojang.endpoints_file());
    json map = json::parse(in);
    for (std::string_view origin : kOtherOrigins) map[std::string(origin)] = mojang.server().url("/elsewhere");
    // Fabric knows two loader versions for 1.20.1 and Quilt none; the Forge and NeoForge lists
    // (on the mirror, answered 404 above) fail.
    map[std::string(ep::fabric_meta)] = mojang.server().url("/fabric");
    mojang.server().on("/fabric/v2/versions/loader/1.20.1",
                       FakeResponse::json(json::array({{{"loader", {{"version", "0.16.5"}}}},
                                                       {{"loader", {{"version", "0.15.11"}}}}})));
    map[std::string(ep::quilt_meta)] = mojang.server().url("/quilt");
    mojang.server().on("/quilt/v3/versions/loader/1.20.1", FakeResponse::json(json::array()));

    FakeMicrosoft microsoft;
    for (const auto& [origin, base] : microsoft.endpoint_map()) map[origin] = base;
    FakeYggdrasil skin_site({{"5e2a1c7d-3b4f-4a6e-9d8c-1f2e3d4c5b6a", "Alex_Ygg"},
                             {"7b6a5c4d-2e1f-4a3b-8c9d-0e1f2a3b4c5d", "Steve_Ygg"}});
    skin_site.set_public_base(std::string(ep::skin_site));
    map[std::string(ep::skin_site)] = skin_site.server().base();
    FakeAuthlibInjector authlib(agent);
    map[std::string(ep::authlib_injector)] = authlib.server().url("/official");
    // The mirror's copy lives where the Mojang fake serves the mirror's origin.
    const std::string mirror = "/mirror/mirrors/authlib-injector/artifact/";
    mojang.server().on(mirror + "latest.json", FakeResponse::json(authlib.latest()));
    mojang.server().on(mirror + "53/authlib-injector-1.2.5.jar", FakeResponse::bytes(agent));

    FakeCatalog catalog(mojang.server());
    add_catalogue(catalog);
    add_mod_updates(catalog, scratch);
    mojang.server().on("/control/catalogue/down", [&catalog](const FakeRequest&) {
        catalog.set_mirror_down(true);
        catalog.set_modrinth_down(true);
        return FakeResponse::text("down");
    });
    mojang.server().on("/control/catalogue/up", [&catalog](const FakeRequest&) {
        catalog.set_mirror_down(false);
        catalog.set_modrinth_down(false);
        return FakeResponse::text("up");
    });
    for (const auto& [origin, base] : catalog.endpoint_map()) map[origin] = base;
    const fs::path endpoints = scratch / "endpoints.json";
    std::ofstream(endpoints) << map.dump();

    const json status = {
        {"version", {{"name", "Paper 1.20.1"}, {"protocol", 763}}},
        {"players", {{"online", 7}, {"max", 64}}},
        {"description", {{"text", "§a夸恩测试服"}, {"extra", json::array({{{"text", " §l欢迎"}}, {{"text", "光临"}}})}}},
        {"favicon",
         "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="},
    };
    FakeStatusServer game({.response = FakeStatusServer::status(status.dump())});

    std::cout << json{{"endpoints", endpoints.string()}, {"base", mojang.server().base()}, {"status_port", game.port()}}.dump()
              << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
