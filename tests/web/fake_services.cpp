// The remote services of the browser checks, on loopback: Mojang's hosts (tests/support's fake)
// with a small manifest whose release "1.20.1" is the stand-in game, Fabric's loader list for
// that release (two versions), Quilt's (none), and every other service origin answered 404 by
// the same server (so the Forge list, which lives on the mirror, fails), so that nothing the
// page sets off can leave the machine.
//
//     quarn_fake_services SCRATCH_DIR
//
// Prints one JSON line {"endpoints": FILE, "base": URL, "status_port": PORT} once it is serving
// (QUARN_ENDPOINTS=FILE points `quarn` at it) and serves until its standard input closes or it
// is signalled. STATUS_PORT is a game server on 127.0.0.1 that answers the status protocol (a
// description with formatting codes, 7 of 64 players, "Paper 1.20.1", an icon) and the ping.
//
// A test takes the manifest service down and back up with GET BASE/control/manifest/down and
// BASE/control/manifest/up: while it is down the manifest answers 503.

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "support/fake_mojang.hpp"
#include "support/fake_status.hpp"
#include "support/stand_in.hpp"
#include "util/endpoints.hpp"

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
    ep::mojang_session,       ep::mojang_api,      ep::authlib_injector, ep::skin_site,    ep::mod_mirror,
    ep::modrinth_api,         ep::modrinth_web,    ep::modrinth_cdn,    ep::curseforge_cdn, ep::curseforge_cdn2,
    ep::github_api,           ep::github_web,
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarn_fake_services SCRATCH_DIR\n";
        return 2;
    }
    const fs::path scratch = fs::absolute(argv[1]);
    std::string jar;
    try {
        jar = stand_in_jar();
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
    static std::atomic<bool> manifest_down{false};
    mojang.server().on(FakeMojang::local_path(FakeMojang::manifest_url), [manifest](const FakeRequest&) {
        return manifest_down ? FakeResponse::with_status(503) : FakeResponse::json(manifest);
    });
    mojang.server().on("/control/manifest/down", [](const FakeRequest&) {
        manifest_down = true;
        return FakeResponse::text("down");
    });
    mojang.server().on("/control/manifest/up", [](const FakeRequest&) {
        manifest_down = false;
        return FakeResponse::text("up");
    });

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
