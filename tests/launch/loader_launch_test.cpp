// An instance installed with a mod loader starts: the loader's profile, merged over the vanilla
// version it inherits from, gives the main class (from the loader's own library) and the JVM
// options.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "launch/commands.hpp"
#include "support/loader_hosts.hpp"
#include "support/recording_app.hpp"

namespace quarn::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKnot = R"(
public class Knot {
    public static void main(String[] args) {
        System.out.println("CP " + System.getProperty("java.class.path"));
        System.out.println("FLAG " + System.getProperty("loader.flag"));
        for (String a : args) System.out.println("ARG " + a);
        System.exit(3);
    }
}
)";

TEST(LoaderLaunch, AnInstalledFabricInstanceStartsThroughTheLoadersMainClass) {
    test::LoaderHosts hosts;
    test::TempDir root;
    test::RecordingApp app;
    json vanilla = hosts.mojang.sample_version("base");
    vanilla["id"] = "1.20.1";
    // The sample's arguments are replaced so vanilla contributes "-cp ${classpath}" to the JVM and
    // "--version ${version_name}" to the game. The expected "ARG Fabric" shows that version_name
    // resolves to the instance name, not to "1.20.1".
    vanilla["arguments"] = {{"jvm", {"-cp", "${classpath}"}}, {"game", {"--version", "${version_name}"}}};
    hosts.mojang.publish("1.20.1", vanilla);
    const std::string jar_path = "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    // This jar holds only Knot.class, at the Maven path of the library named in the profile below.
    // The "CP" line can only be printed after Knot runs from it.
    hosts.server.on("/fabric-maven/" + jar_path,
                    test::FakeResponse::bytes(test::make_zip({{"Knot.class", test::compile_java_class(kKnot, "Knot")}})));
    // The loader profile inherits 1.20.1, and its jvm option -Dloader.flag=on is merged with
    // vanilla's "-cp". The expected "FLAG on" proves the loader's options reach the JVM.
    hosts.server.on("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json",
                    test::FakeResponse::json({{"id", "fabric-loader-0.15.11-1.20.1"},
                                              {"inheritsFrom", "1.20.1"},
                                              {"mainClass", "Knot"},
                                              {"arguments", {{"jvm", {"-Dloader.flag=on"}}}},
                                              {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.15.11"},
                                                              {"url", std::string(endpoints::fabric_maven) + "/"}}}}}));
    // The instance is installed under the name "Fabric", which is the id given to the launch
    // options below.
    auto installed = install::install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "Fabric", DownloadSource::official);
    ASSERT_TRUE(installed) << installed.error().message;

    // Every key of LaunchOpts is supplied, with null for the optional ones, so read_json can
    // decode the record.
    auto opts = read_json<LaunchOpts>({{"root", root.path().string()}, {"id", "Fabric"}, {"java", "auto"},
                                       {"memory", 1024}, {"username", "Steve"}, {"source", "official"},
                                       {"account", nullptr}, {"server", nullptr}, {"width", nullptr},
                                       {"height", nullptr}, {"extra_jvm", ""}, {"isolation", "shared"}});
    ASSERT_TRUE(opts) << opts.error().message;
    auto account = launch_game(app.job(), *opts);
    ASSERT_TRUE(account) << account.error().message;

    json code;
    // The exit code arrives as a "game-exit" event, so the loop polls every 20 ms until one is
    // recorded or kPatience runs out. If none arrives, code stays null and the check below fails.
    for (auto until = std::chrono::steady_clock::now() + test::kPatience; code.is_null() && std::chrono::steady_clock::now() < until;) {
        if (auto exits = app.payloads("game-exit"); !exits.empty()) code = exits.back();
        else std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, 3);
    std::vector<std::string> lines;
    for (const auto& p : app.payloads("log"))
        if (p["level"] == "game") lines.push_back(p["text"]);
    const std::string libs = (root / "libraries").string();
    // The expected class path puts the loader's jar first, then vanilla's libraries, then the
    // version jar last. The ':' separators and linux natives fit only a Linux host.
    const std::vector<std::string> want = {
        "CP " + libs + "/" + jar_path + ":" + libs + "/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar:" + libs +
            "/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar:" + (root / "versions/1.20.1/1.20.1.jar").string(),
        "FLAG on", "ARG --version", "ARG Fabric"};
    EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace quarn::launch
