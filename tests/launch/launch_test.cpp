// The whole launch with the real JVM of this machine: a small Java program compiled here stands
// in for the game, served as the client jar of a version whose files come from loopback fakes.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/account.hpp"
#include "auth/commands.hpp"
#include "install/commands.hpp"
#include "launch/commands.hpp"
#include "platform/process.hpp"
#include "support/env.hpp"
#include "support/fake_accounts.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/hash.hpp"

namespace quarn::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a scratch root with one installed version, standin. Its client jar and libraries
// are registered with mojang_ under their usual download addresses, and the launch fetches what it
// needs from there.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.mkdir("root");
        const std::string jar = test::stand_in_jar();

        const std::string libs = "https://libraries.minecraft.net/";
        // Serves a zip whose single entry holds its own path, and returns a library entry whose
        // artifact record carries that path.
        auto library = [&](const std::string& name, const std::string& path) {
            json rec = mojang_.serve(libs + path, test::make_zip({{"x.txt", path}}));
            rec["path"] = path;
            return json{{"name", name}, {"downloads", {{"artifact", rec}}}};
        };
        // As in the unit tests, the version has a library repeating one-1.jar's path and a
        // Windows-only library; neither may add a class path entry on this machine.
        json win_only = library("w:win:1", "w/win/1/win-1.jar");
        win_only["rules"] = {{{"action", "allow"}, {"os", {{"name", "windows"}}}}};
        // The game arguments have a --width rule but no --height and no quick play, so the launch
        // adds the height and --server/--port itself.
        const json doc = {
            {"id", "standin"},
            {"type", "release"},
            {"mainClass", "StandIn"},
            {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
            {"downloads", {{"client", mojang_.serve("https://piston-data.mojang.com/v1/objects/s/client.jar", jar)}}},
            {"libraries", {library("a:one:1", "a/one/1/one-1.jar"), library("a:again:1", "a/one/1/one-1.jar"),
                           win_only, library("b:two:1", "b/two/1/two-1.jar")}},
            {"arguments",
             {{"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}},
              {"game",
               {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--gameDir", "${game_directory}",
                "--versionType", "${version_type}",
                {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
                 {"value", {"--width", "${resolution_width}"}}}}}}},
        };
        std::ofstream(scratch_.write("root/versions/standin/standin.json", "")) << doc.dump(2);
    }

    // Launch options as a request sends them. The username and the server carry blanks that the
    // launch trims, and memory is 1024 MB. A null account yields an offline account for the
    // username, and a null isolation is treated as the default, which the first test calls "auto".
    json opts(std::string extra_jvm) const {
        return {{"root", root_.string()}, {"id", "standin"},     {"java", "auto"},
                {"memory", 1024},         {"username", "  Alex "}, {"source", "official"},
                {"account", nullptr},     {"server", " 127.0.0.1:25599 "}, {"width", 1000},
                {"height", 700},          {"extra_jvm", extra_jvm}, {"isolation", nullptr}};
    }

    Result<auth::Account> launch(const json& o) {
        // Decodes through the same JSON reader as a real request, so field names and types are
        // checked too.
        auto decoded = read_json<LaunchOpts>(o);
        EXPECT_TRUE(decoded) << decoded.error().message;
        return launch_game(app_.job(), *decoded);
    }

    // Keeps only the game's own output, the log events of level game.
    std::vector<std::string> game_lines() const {
        std::vector<std::string> out;
        for (const auto& p : app_.payloads("log"))
            if (p["level"] == "game") out.push_back(p["text"]);
        return out;
    }

    // Polls every 20 ms within test::kPatience and returns the latest exit payload, or null after
    // reporting a failure.
    json wait_for_exit() const {
        for (auto until = std::chrono::steady_clock::now() + test::kPatience; std::chrono::steady_clock::now() < until;) {
            if (auto exits = app_.payloads("game-exit"); !exits.empty()) return exits.back();
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the game never exited";
        return nullptr;
    }

    test::TempDir scratch_;
    // Built from scratch_'s path, so it must be declared after scratch_; members are constructed
    // in declaration order.
    test::FakeMojang mojang_{scratch_.path()};
    fs::path root_;
    test::RecordingApp app_;
};

// Keeps the lines that begin with prefix, with the prefix removed; the game program reports what
// it sees on lines such as "CWD ..." or "ARG ...".
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
    return out;
}

TEST_F(LaunchTest, StartsTheGameWithItsCommandLineAndRelaysItsOutput) {
    // A large modpack in the version's own folder: "auto" isolation runs the game there and the
    // heap is raised.
    for (int i = 0; i < 100; ++i) scratch_.write("root/versions/standin/mods/m" + std::to_string(i) + ".jar", "");
    // -Dstandin.exit=7 makes the program exit with 7, and ${auth_uuid} in the extra JVM text must
    // stay unfilled.
    auto account = launch(opts("  -Dstandin.exit=7 \t -Dkeep=${auth_uuid} "));
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(account->kind, "offline");
    EXPECT_EQ(account->username, "Alex");
    // An offline account's uuid is derived from the trimmed name.
    EXPECT_EQ(account->uuid, auth::offline_uuid("Alex"));
    EXPECT_EQ(wait_for_exit(), 7);

    const auto lines = game_lines();
    const fs::path game_dir = root_ / "versions/standin";
    EXPECT_EQ(with_prefix(lines, "CWD "), std::vector<std::string>{game_dir.string()});
    const std::string libs = (root_ / "libraries").string();
    // The repeated and Windows-only libraries are left out, and the client jar is standin.jar in
    // the instance folder.
    EXPECT_EQ(with_prefix(lines, "CP "), std::vector<std::string>{libs + "/a/one/1/one-1.jar:" + libs +
                                                                  "/b/two/1/two-1.jar:" + game_dir.string() +
                                                                  "/standin.jar"});
    const std::vector<std::string> jvm = with_prefix(lines, "JVM ");
    // The 1024 MB request became 6144 MB because of the 100 mod jars, and no -javaagent is added
    // for an offline account.
    const std::vector<std::string> want_jvm = {
        "-Xmx6144m", "-XX:+UseG1GC", "-XX:-UseAdaptiveSizePolicy", "-XX:-OmitStackTraceInFastThrow",
        "-Dlog4j2.formatMsgNoLookups=true", "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8",
        "-Dstandin.exit=7", "-Dkeep=${auth_uuid}", "-Djava.library.path=" + (game_dir / "natives").string()};
    EXPECT_EQ(jvm, want_jvm);
    // --height and --server/--port come after the version's own arguments, because the document
    // has neither.
    const std::vector<std::string> want_args = {
        "--username", "Alex", "--uuid", account->uuid, "--gameDir", game_dir.string(), "--versionType", "Quarn",
        "--width", "1000", "--height", "700", "--server", "127.0.0.1", "--port", "25599"};
    EXPECT_EQ(with_prefix(lines, "ARG "), want_args);
    // The lines the program writes with CRLF, with a leading tab and on stderr each arrive once,
    // and empty lines never arrive.
    for (const char* line : {"windows line", "\tindented", "on stderr"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0);

    std::vector<std::string> others;
    for (const auto& p : app_.payloads("log"))
        if (p["level"] != "game") others.push_back(p["level"].get<std::string>() + " " + p["text"].get<std::string>());
    EXPECT_TRUE(std::find(others.begin(), others.end(),
                          "info 检测到大型整合包（100 个模组），已自动将启动内存提升至 6144 MB 防崩溃") != others.end());
    EXPECT_TRUE(std::find(others.begin(), others.end(), "dim 主类 StandIn · 内存 6144MB · 玩家 Alex") != others.end());
    // Starting the game leaves a .lastplayed marker in the game folder.
    EXPECT_TRUE(fs::exists(game_dir / ".lastplayed"));
    // Once the exit is reported, the tracked game is cleared, so kill_game finds nothing.
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏") << "the exit watcher forgot the game";
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // Same check as in the process tests, reading the single state character after ") ".
    const char state = line[line.rfind(')') + 2];
    return state == 'Z' || state == 'X';
}

TEST_F(LaunchTest, KillGameStopsTheGameAndItsChild) {
    // Without standin.exit the program keeps running and starts a child, whose pid it reports on a
    // CHILD line.
    auto started = launch(opts(""));
    ASSERT_TRUE(started) << started.error().message;
    std::vector<std::string> child;
    // Polls the relayed output until the CHILD line appears or patience runs out.
    for (auto until = std::chrono::steady_clock::now() + test::kPatience;
         child.empty() && std::chrono::steady_clock::now() < until; child = with_prefix(game_lines(), "CHILD "))
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(child.size(), 1u);

    ASSERT_TRUE(kill_game());
    // The game was killed by a signal, so the exit is reported as -1.
    EXPECT_EQ(wait_for_exit(), -1);
    const pid_t pid = std::stoi(child[0]);
    for (auto until = std::chrono::steady_clock::now() + test::kPatience;
         !process_gone(pid) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏");
}

TEST_F(LaunchTest, AYggdrasilAccountStartsTheGameWithTheCheckedAgentForItsSite) {
    test::FakeYggdrasil site(std::vector<test::FakeYggdrasil::Profile>{{"1b2c3d4e-0000-4000-8000-00000000abcd", "Solo"}},
                             true);
    test::FakeAuthlibInjector agent(test::fake_agent_jar());
    // Download addresses are redirected to the loopback fakes: mojang_'s map is merged with the
    // agent's, and the result is installed for this test's scope.
    std::map<std::string, std::string> map = json::parse(test::read_text(mojang_.endpoints_file()));
    map.merge(agent.endpoint_map());
    test::EndpointOverride ov(map);
    // Signs in to get a yggdrasil account record, which replaces the null account in the options.
    auto signed_in = auth::ygg_login(site.server().base(), site.username, site.password);
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    const json account = json(*signed_in)["account"];

    json o = opts("-Dstandin.exit=0");
    o["account"] = account;
    auto used = launch(o);
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ(used->username, "Solo");
    EXPECT_EQ(wait_for_exit(), 0);

    // The agent jar is fetched into the libraries folder and matches what the fake served.
    const fs::path jar = root_ / "libraries/moe/yushi/authlibinjector/authlib-injector.jar";
    EXPECT_EQ(test::read_text(jar), agent.jar());
    const auto lines = game_lines();
    const auto jvm = with_prefix(lines, "JVM ");
    ASSERT_GE(jvm.size(), 2u);
    // The agent comes first among the JVM arguments, with the site's API root after '='; the next
    // argument carries the prefetched site document.
    EXPECT_EQ(jvm[0], "-javaagent:" + jar.string() + "=" + site.api_root());
    EXPECT_TRUE(jvm[1].starts_with("-Dauthlibinjector.yggdrasil.prefetched=")) << jvm[1];
    // The agent ran inside the game with the site's API root and the prefetched document.
    EXPECT_EQ(with_prefix(lines, "AGENT "), std::vector<std::string>{site.api_root()});
    EXPECT_EQ(with_prefix(lines, "PREFETCHED "), std::vector<std::string>{"true"});
    // The account is checked with the site exactly once before the launch.
    EXPECT_EQ(site.api_requests("/authserver/validate").size(), 1u);
}

TEST_F(LaunchTest, AnInstanceInPlayIsNeitherDeletedNorRenamed) {
    auto started = launch(opts(""));
    ASSERT_TRUE(started) << started.error().message;
    // Deleting or renaming an instance whose game is running fails with this busy message.
    const std::string busy = "实例「standin」正在安装、补全或运行，请稍后再试";
    EXPECT_EQ(install::delete_instance(root_.string(), "standin").error().message, busy);
    EXPECT_EQ(install::rename_instance(root_.string(), "standin", "other").error().message, busy);
    ASSERT_TRUE(kill_game());
    EXPECT_EQ(wait_for_exit(), -1);
    // Once the exit is reported, the instance is free again.
    EXPECT_TRUE(install::delete_instance(root_.string(), "standin"));  // once the game has ended
}

TEST_F(LaunchTest, AnInstanceFolderAndModsFolderLinkedOutOfTheRootStartAndDeleteAsLinks) {
    // The instance kept on another disk behind a link, its mods in a folder shared with other
    // instances behind another: the game starts there, the duplicate mod is cleaned up in the
    // shared folder, and deleting the instance removes the link alone.
    const fs::path away = scratch_ / "disk/standin", shared = scratch_ / "shared-mods";
    fs::create_directories(away.parent_path());
    // The instance folder is moved out of the root and replaced by a directory link.
    fs::rename(root_ / "versions/standin", away);
    fs::create_directory_symlink(away, root_ / "versions/standin");
    // Two versions of one mod id in the shared folder: after the launch, 2.0 stays and 1.0 sits in
    // .superseded there.
    test::make_zip(shared / "lib-1.0.jar", {{"fabric.mod.json", R"({"id":"lib","version":"1.0"})"}});
    test::make_zip(shared / "lib-2.0.jar", {{"fabric.mod.json", R"({"id":"lib","version":"2.0"})"}});
    fs::create_directory_symlink(shared, away / "mods");

    auto account = launch(opts("-Dstandin.exit=0"));
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(wait_for_exit(), 0);
    // The game runs in the linked folder (the system names it by its real path).
    EXPECT_EQ(with_prefix(game_lines(), "CWD "), std::vector<std::string>{fs::canonical(away).string()});
    EXPECT_TRUE(fs::exists(away / "standin.jar"));
    EXPECT_TRUE(fs::exists(shared / "lib-2.0.jar"));
    EXPECT_TRUE(fs::exists(shared / ".superseded/lib-1.0.jar"));

    ASSERT_TRUE(install::delete_instance(root_.string(), "standin"));
    // symlink_status checks the link itself, so this shows the link is gone, while the target
    // folder keeps its files.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "versions/standin")));
    EXPECT_TRUE(fs::exists(away / "standin.json"));
    EXPECT_TRUE(fs::exists(shared / "lib-2.0.jar"));
}

TEST_F(LaunchTest, AnOldVersionFindsItsAssetsInTheFolderItIsGiven) {
    // A version from before 1.6: its asset index maps the assets to resources, its index is named
    // only by "assets", and the game is told where they are with "--assetsDir ${game_assets}".
    const std::string res = "https://resources.download.minecraft.net/";
    json objects = json::object();
    for (const std::string name : {"sound/step/grass1.ogg", "lang/en_US.lang"}) {
        const std::string hash = sha1_hex(name + " bytes");
        // Each asset object is served at its hash, under a folder named by the hash's first two
        // characters.
        mojang_.serve(res + hash.substr(0, 2) + "/" + hash, name + " bytes");
        // The size is the name's length plus the 6 characters of " bytes".
        objects[name] = {{"hash", hash}, {"size", name.size() + 6}};
    }
    const json index = mojang_.serve("https://piston-meta.mojang.com/v1/packages/i/pre-1.6.json",
                                     json{{"map_to_resources", true}, {"objects", objects}}.dump());
    const json doc = {
        {"id", "1.5.2"},
        {"mainClass", "StandIn"},
        {"assets", "pre-1.6"},
        {"assetIndex", index},
        {"downloads", {{"client", mojang_.serve("https://piston-data.mojang.com/v1/objects/o/client.jar", test::stand_in_jar())}}},
        {"minecraftArguments", "${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets}"},
    };
    std::ofstream(scratch_.write("root/versions/1.5.2/1.5.2.json", "")) << doc.dump(2);

    // The program is asked to look up these two assets under the folder it was given and to report
    // each one.
    json o = opts("-Dstandin.exit=0 -Dstandin.assets=sound/step/grass1.ogg,lang/en_US.lang");
    o["id"] = "1.5.2";
    // Shared isolation and no server, so the game arguments are only those of the legacy text.
    o["isolation"] = "shared";
    o["server"] = nullptr;
    auto account = launch(o);
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(wait_for_exit(), 0);
    const auto lines = game_lines();
    EXPECT_EQ(with_prefix(lines, "ASSET "),
              (std::vector<std::string>{"sound/step/grass1.ogg found", "lang/en_US.lang found"}));
    // The index is saved under the name given by "assets".
    EXPECT_TRUE(fs::exists(root_ / "assets/indexes/pre-1.6.json"));
}

TEST_F(LaunchTest, AMissingClassPathLibraryIsNamedBeforeTheGameStarts) {
    // A library the document gives no address for (as a loader installer's generated files) and
    // that is not on disk: the launch names it instead of starting a game that dies without it.
    json doc = json::parse(test::read_text(root_ / "versions/standin/standin.json"));
    // An empty url means there is no download address, and the file is not on disk either.
    doc["libraries"].push_back({{"name", "net.example:generated:1:client"},
                                {"downloads", {{"artifact", {{"path", "net/example/generated-1-client.jar"}, {"url", ""}}}}}});
    std::ofstream(root_ / "versions/standin/standin.json") << doc.dump(2);

    auto failed = launch(opts("-Dstandin.exit=0"));
    ASSERT_FALSE(failed);
    // The error names the library and its expected path and has kind not_found; no game is started
    // or tracked.
    EXPECT_EQ(failed.error().message, "缺少依赖库 net.example:generated:1:client（" +
                                          (root_ / "libraries/net/example/generated-1-client.jar").string() +
                                          "）：版本文件没有给出下载地址，请重新安装此版本");
    EXPECT_EQ(failed.error().kind, ErrorKind::not_found);
    EXPECT_TRUE(app_.payloads("game-exit").empty());
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏");
}

TEST_F(LaunchTest, AJavaThatCannotStartFailsTheLaunchWithoutAGame) {
    json o = opts("");
    o["java"] = " auto";  // not the word "auto": a path
    auto failed = launch(o);
    ASSERT_FALSE(failed);
    // The failure comes from starting Java, before any game is tracked.
    EXPECT_TRUE(failed.error().message.starts_with("启动 Java 失败: ")) << failed.error().message;
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏");
    EXPECT_TRUE(app_.payloads("game-exit").empty());
}

TEST_F(LaunchTest, InvokeRelaysTheGameUntilItExits) {
    platform::SpawnOptions o;
    // Runs the built binary's invoke command, which takes a command name and its arguments as
    // JSON.
    o.program = QUARN_BINARY;
    o.args = {"invoke", "launch_game", json{{"opts", opts("-Dstandin.exit=3")}}.dump()};
    // The command prints the returned account on stdout and writes its events to stderr, one JSON
    // object per line.
    auto run = platform::run_capture(o, test::kPatience);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, 0) << run->err;
    const json account = json::parse(run->out);
    EXPECT_EQ(account["username"], "Alex");
    // The account id joins the kind and the uuid with a colon.
    EXPECT_EQ(account["id"], "offline:" + auth::offline_uuid("Alex"));

    std::vector<json> events;
    std::istringstream err(run->err);
    for (std::string line; std::getline(err, line);) events.push_back(json::parse(line));
    ASSERT_FALSE(events.empty());
    // The events before game-exit are the relayed log lines, and the exit comes last.
    EXPECT_EQ(events.back(), (json{{"event", "game-exit"}, {"payload", 3}})) << "the exit comes last";
    const json arg = {{"event", "log"}, {"payload", {{"level", "game"}, {"text", "ARG Alex"}}}};
    // The program's one ARG line for the username arrives exactly once.
    EXPECT_EQ(std::count(events.begin(), events.end(), arg), 1);
}

}  // namespace
}  // namespace quarn::launch
