// Hostile roots and names sent to every command that takes a path, through the dispatcher as
// the front doors send them: each is refused, and nothing outside the root (nor inside it) is
// written or deleted.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "lib/dispatcher.hpp"
#include "support/env.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Sends one call through the given dispatcher the way a front door does, always as a JSON payload
// rather than bytes, and blocks on the future until the reply callback fills the promise; the
// callback holds the promise by reference, so the wait here keeps it alive until the reply
// arrives.
shell::Reply send(Dispatcher& d, const std::string& command, const json& payload) {
    std::promise<shell::Reply> p;
    auto f = p.get_future();
    d.invoke(command, std::optional<json>(payload), [&](shell::Reply r) { p.set_value(std::move(r)); });
    return f.get();
}

// Every case must be refused, must leave the sandbox's file tree exactly as it was before the
// first case, and must create none of the watched top-level system paths; afterwards the real root
// must still list instance A.
TEST(HostilePaths, EveryPathCommandRefusesAndTouchesNothing) {
    TempDir sandbox, scratch;
    // The fake server keeps its files in scratch, apart from sandbox, so its own writes never
    // reach the tree comparison below.
    test::FakeMojang mojang(scratch.path());
    mojang.sample_version("1.20.1");
    const fs::path root = sandbox / "root", home = sandbox / "home", outside = sandbox / "outside";
    const std::string doc = R"({"id":"x","mainClass":"Main","libraries":[]})";
    // Three game roots get the same version A and a library jar: the real root, HOME and the
    // sandbox itself, so a probe that slipped to home or the parent folder would find a real
    // instance there and its change would show in the tree.
    for (const char* game : {"root/", "home/", ""}) {  // the sandbox itself is a game root too
        sandbox.write(std::string(game) + "versions/A/A.json", doc);
        sandbox.write(std::string(game) + "libraries/keep.jar", "jar");
    }
    // The link made below points instance A's pack folder here, so anything written through that
    // link would change the compared tree too.
    sandbox.write("outside/secret.txt", "secret");
    // A pack folder of instance A that the player linked outside the root: followed like any
    // folder, so the probes at it below still fail on their own faults and write nothing.
    fs::create_directory_symlink(outside, root / "versions/A/resourcepacks");
    // HOME is pointed at the sandbox's home folder, so a path a command builds from HOME lands
    // inside the tree being compared.
    test::ScopedEnv env;
    env.set("HOME", home.string());
    // The catalogue origins lead to the loopback server too, so a probe let through could not
    // leave the machine (and would show as a success below).
    {
        // The endpoints file is read as JSON, each listed origin is mapped to the server's
        // /catalog path, and the file is rewritten whole with std::ios::trunc so no old content is
        // left behind.
        json map = json::parse(test::read_text(mojang.endpoints_file()));
        for (const char* origin : {"https://mod.mcimirror.top", "https://api.modrinth.com", "https://cdn.modrinth.com",
                                   "https://edge.forgecdn.net", "https://mediafilez.forgecdn.net"})
            map[origin] = mojang.server().url("/catalog");
        std::ofstream(mojang.endpoints_file(), std::ios::trunc) << map.dump();
    }

    // nul is a one-character string holding a NUL byte; it is built with std::string(1, '\0')
    // because a literal would stop at the NUL and give an empty string.
    const std::string R = root.string(), nul(1, '\0');
    // Shared launch options: opts replaces only root and id and wraps the result under the single
    // key "opts" that launch_game decodes.
    const json launch = {{"id", "A"}, {"java", "auto"}, {"memory", 1024}, {"username", "Steve"}, {"source", "official"}};
    auto opts = [&](const std::string& r, const std::string& id) {
        json o = launch;
        o["root"] = r;
        o["id"] = id;
        return json{{"opts", o}};
    };
    auto install = [&](const std::string& r, const std::string& name) {
        return json{{"root", r}, {"id", "1.20.1"}, {"url", mojang.url_of("1.20.1")}, {"name", name}, {"source", "official"}};
    };
    auto loader = [&](const std::string& r, const std::string& name) {
        return json{{"root", r},           {"loader", "fabric"}, {"game_version", "1.20.1"},
                    {"loader_version", "0.15.11"}, {"name", name}, {"source", "official"}};
    };
    // target_save defaults to null, which decoding takes as an absent optional, so only the
    // datapack case sets a save name.
    auto market = [&](const std::string& r, const std::string& id, const std::string& platform, const std::string& type,
                      const json& save = nullptr) {
        return json{{"root", r},          {"instance_id", id},   {"platform", platform}, {"project_id", "p"},
                    {"project_type", type}, {"game_version", "1.20.1"}, {"loader", "fabric"}, {"source", "official"},
                    {"target_save", save}};
    };
    // Each case is wrong in one way: a NUL, newline, escape sequence or non-ASCII space in a root
    // or name; "/" as the root; HOME or the sandbox in place of the root; or a resource-pack
    // install into instance A, whose pack folder is the link.
    const std::pair<std::string, json> cases[] = {
        {"delete_instance", {{"root", R + nul}, {"id", "A"}}},
        {"delete_instance", {{"root", R}, {"id", nul}}},
        {"delete_instance", {{"root", R}, {"id", "A" + nul + "x"}}},
        {"delete_instance", {{"root", R + "\n"}, {"id", "A"}}},
        {"delete_instance", {{"root", R}, {"id", "\x1b[2J"}}},
        {"delete_instance", {{"root", R}, {"id", "\u3000"}}},
        {"delete_instance", {{"root", home.string()}, {"id", "A"}}},
        {"delete_instance", {{"root", sandbox.path().string()}, {"id", "A"}}},
        {"rename_instance", {{"root", R}, {"old_id", "A"}, {"new_id", "a" + nul + "b"}}},
        {"rename_instance", {{"root", home.string()}, {"old_id", "A"}, {"new_id", "B"}}},
        {"install_version", install("/", "hostile-probe")},
        {"install_version", install(home.string(), "hostile-probe")},
        {"install_version", install(R, "x" + nul)},
        {"install_version", install(R + nul, "B")},
        {"install_loader", loader("/", "hostile-probe")},
        {"install_loader", loader(sandbox.path().string(), "hostile-probe")},
        {"launch_game", opts("/", "A")},
        {"launch_game", opts(home.string(), "A")},
        {"launch_game", opts(R, "A" + nul)},
        {"launch_game", opts(R + nul, "A")},
        {"market_install", market("/", "A", "modrinth", "mod")},
        {"market_install", market(home.string(), "A", "curseforge", "modpack")},
        {"market_install", market(R + nul, "A", "modrinth", "modpack")},
        {"market_install", market(R, "A" + nul, "modrinth", "mod")},
        {"market_install", market(R, "A", "curseforge", "resourcepack")},
        {"market_install", market(R, "A", "modrinth", "resourcepack")},
        {"market_install", market(R, "A", "modrinth", "datapack", "w" + nul)},
        {"list_instances", {{"root", R + nul}}},
        {"detect_java", {{"root", R + nul}}},
        {"list_files", {{"root", R}, {"id", "A" + nul}, {"kind", "mods"}}},
        {"import_local_files", {{"root", R}, {"id", "A"}, {"kind", "mods"}, {"paths", {"/tmp/x" + nul + ".jar"}}}},
    };

    // Top-level paths a probe given "/" as its root could create; symlink_status is used so that a
    // dangling link still counts as present.
    const char* system_places[] = {"/versions", "/libraries", "/assets", "/runtime", "/downloads",
                                   "/launcher_profiles.json"};
    std::map<std::string, bool> there_before;
    for (const char* p : system_places) there_before[p] = fs::exists(fs::symlink_status(p));

    test::RecordingApp app;
    Dispatcher dispatcher(app);
    // Claims write nothing: a command that got as far as claiming the instance leaves the tree
    // as it was too.
    const auto files = [&] { return test::tree(sandbox.path()); };
    // One snapshot taken before the loop; every case is compared against it, so a change left by
    // one case also fails every case after it.
    const auto before = files();
    for (const auto& [command, payload] : cases) {
        // The dump is on one line with ensure_ascii set, so the probes' control and non-ASCII
        // characters print as escapes in a failure message.
        const std::string shown = command + " " + payload.dump(-1, ' ', true);
        auto r = send(dispatcher, command, payload);
        EXPECT_FALSE(r.has_value()) << shown;
        EXPECT_EQ(files(), before) << shown;
        for (const char* p : system_places) {
            // A path that existed before, or that is still absent, is skipped; one that has newly
            // appeared is reported and removed, so later cases start from the same state.
            if (there_before[p] || !fs::exists(fs::symlink_status(p))) continue;
            ADD_FAILURE() << shown << " created " << p;
            fs::remove_all(p);
        }
    }
    // The instance these probes aimed at is still whole, and a plain call still works.
    auto listed = send(dispatcher, "list_instances", {{"root", R}});
    // After every probe the real root still lists exactly one instance, A, so nothing was deleted
    // or renamed.
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["id"], "A");
    // The NUL id is refused while the arguments are decoded, so the message has the invalid-args
    // form naming the key and command instead of coming from the body.
    EXPECT_EQ(send(dispatcher, "delete_instance", {{"root", R}, {"id", nul}}).error(),
              "invalid args `id` for command `delete_instance`: 路径或名称中含有控制字符");
}

// A game folder that is not there (a mistyped one) given to a command that acts on an instance
// in it: the command fails and makes nothing, not even the folder. Only an
// installation makes a new game folder; listings read it as empty.
TEST(HostilePaths, AGameFolderThatIsNotThereIsNeverMade) {
    TempDir sandbox;
    // write returns the path it made; the jar and zip exist, so a failure cannot come from a
    // missing input file.
    const std::string jar = sandbox.write("in/a.jar", "PK").string(), zip = sandbox.write("in/w.zip", "PK").string();
    // This root is never created; each command must fail without making it.
    const fs::path missing = sandbox / "mistyped";
    const std::string R = missing.string();
    auto market = [&](const char* type, const json& save = nullptr) {
        return json{{"root", R},          {"instance_id", "A"},  {"platform", "curseforge"}, {"project_id", "1"},
                    {"project_type", type}, {"game_version", "1.20.1"}, {"loader", "fabric"}, {"source", "official"},
                    {"target_save", save}};
    };
    // Commands that act on an instance under the root; each must answer with an error.
    const std::pair<std::string, json> failing[] = {
        {"launch_game",
         {{"opts", {{"root", R}, {"id", "A"}, {"java", "auto"}, {"memory", 1024}, {"username", "Steve"}, {"source", "official"}}}}},
        {"market_install", market("mod")},
        {"market_install", market("resourcepack")},
        {"market_install", market("datapack", "World")},
        {"market_install", market("world")},
        {"box_extra", {{"req", {{"action", "apply_updates"}, {"root", R}, {"id", "A"}, {"updates", json::array()}}}}},
        {"box_extra", {{"req", {{"action", "repair_mods"}, {"root", R}, {"id", "A"}}}}},
        {"toggle_mod", {{"root", R}, {"id", "A"}, {"file_name", "a.jar"}}},
        {"delete_file", {{"root", R}, {"id", "A"}, {"kind", "mods"}, {"file_name", "a.jar"}}},
        {"open_instance_dir", {{"root", R}, {"id", "A"}, {"sub", "mods"}}},
        {"export_pack", {{"root", R}, {"id", "A"}}},
        {"delete_screenshot", {{"root", R}, {"id", "A"}, {"file_name", "a.png"}}},
        {"backup_save", {{"root", R}, {"id", "A"}, {"save_name", "World"}}},
        {"import_local_files", {{"root", R}, {"id", "A"}, {"kind", "mods"}, {"paths", {jar}}}},
        {"apply_drop_assets", {{"root", R}, {"id", "A"}, {"items", {{jar, "mods"}}}}},
        {"import_world_zips", {{"root", R}, {"id", "A"}, {"paths", {zip}}}},
        {"import_world_folder", {{"root", R}, {"id", "A"}, {"folder_path", (sandbox / "in").string()}}},
        {"copy_world_to_instance", {{"root", R}, {"from_id", "A"}, {"to_id", "B"}, {"save_name", "World"}}},
        {"rename_save", {{"root", R}, {"id", "A"}, {"old_name", "World"}, {"new_name", "New"}}},
        {"import_datapacks", {{"root", R}, {"id", "A"}, {"save_name", "World"}, {"paths", {jar}}}},
    };
    test::RecordingApp app;
    Dispatcher dispatcher(app);
    for (const auto& [command, payload] : failing) {
        auto r = send(dispatcher, command, payload);
        EXPECT_FALSE(r.has_value()) << command << " " << payload.dump();
        // The check comes before the removal, so only the command that made the folder fails, and
        // the next case starts with the folder gone again.
        EXPECT_FALSE(fs::exists(missing)) << command << " made the game folder";
        fs::remove_all(missing);
    }
    // Listings of a missing root answer an empty array rather than an error, and must not make the
    // folder either.
    for (const auto& [command, payload] : std::initializer_list<std::pair<std::string, json>>{
             {"list_instances", {{"root", R}}}, {"list_files", {{"root", R}, {"id", "A"}, {"kind", "mods"}}}}) {
        auto r = send(dispatcher, command, payload);
        ASSERT_TRUE(r.has_value()) << command << ": " << r.error();
        EXPECT_EQ(*r, json::array()) << command;
        EXPECT_FALSE(fs::exists(missing)) << command << " made the game folder";
    }
}

}  // namespace
}  // namespace quarn::lib
