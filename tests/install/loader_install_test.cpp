/*
 * Runs install_loader end to end against local hosts and a temporary game root. Fabric and Quilt
 * profiles are fetched as JSON and stored as documents that inherit the vanilla version. Forge and
 * NeoForge installers are downloaded, checked against a published SHA-1 and run as a Java process.
 * Each fixture owns a LoaderHosts server, a TempDir root and a RecordingApp whose job collects log
 * and progress payloads. ForgeInstall swaps the Java finder for its lifetime and builds installer
 * jars from StandIn, whose properties steer the compiled Installer class to fail, sleep or write a
 * version document.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "install/forge.hpp"
#include "install/vanilla.hpp"
#include "platform/process.hpp"
#include "support/held_lock.hpp"
#include "support/loader_hosts.hpp"
#include "support/instances.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/hash.hpp"

namespace quarn::install {
namespace {

// Short names for the two download sources; the source decides which address is tried first, as
// in_order shows at the end of the file.
constexpr DownloadSource kOfficial = DownloadSource::official;
constexpr DownloadSource kMirror = DownloadSource::bmclapi;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeResponse;
using test::read_text;
using test::TempDir;

// Reads and parses a written version document, so tests can compare single fields instead of whole
// text.
json load(const fs::path& p) { return json::parse(read_text(p)); }

// Turns a Result into one string, so ASSERT_EQ prints the error message when it fails; success
// compares as "ok".
std::string message(const Result<void>& r) { return r ? std::string("ok") : r.error().message; }

// Scans every recorded "log" payload for an exact text match, so order and repeats don't matter.
bool has_log(const test::RecordingApp& app, std::string_view text) {
    for (const auto& p : app.payloads("log"))
        if (p["text"] == text) return true;
    return false;
}

// ---------------------------------------------------------------- Fabric and Quilt

struct MetaLoaderInstall : ::testing::Test {
    // Serves the game and loader routes that install_loader requests.
    test::LoaderHosts hosts;
    // The game root; each test starts from an empty folder.
    TempDir root;
    // Supplies the job passed to each install and records what the job reported.
    test::RecordingApp app;

    // Loader profiles inherit 1.20.1, so every test here needs that vanilla version published.
    MetaLoaderInstall() { hosts.mojang.sample_version("1.20.1"); }

    // Registers a loader profile at `path` and the one library jar it lists. The profile's id is
    // "served-id", which tests expect to be replaced by the instance name. Both Fabric and Quilt
    // profiles point their library at endpoints::fabric_maven, so the jar is served under
    // /fabric-maven for either. The jar body is lib + " jar", so a test can tell which loader's
    // jar landed.
    void serve_profile(const std::string& path, const std::string& main_class, const std::string& lib) {
        // Maven layout of net.example:<lib>:1.0; lib "fabric-loader" gives
        // net/example/fabric-loader/1.0/fabric-loader-1.0.jar, read back under libraries/ below.
        const std::string jar_path = "net/example/" + lib + "/1.0/" + lib + "-1.0.jar";
        hosts.server.on("/fabric-maven/" + jar_path, FakeResponse::bytes(lib + " jar"));
        hosts.server.on(path, FakeResponse::json({{"id", "served-id"},
                                                  {"inheritsFrom", "1.20.1"},
                                                  {"mainClass", main_class},
                                                  {"arguments", {{"game", json::array()}, {"jvm", {"-Dloader=1"}}}},
                                                  {"libraries", {{{"name", "net.example:" + lib + ":1.0"},
                                                                  {"url", std::string(endpoints::fabric_maven)}}}}}));
    }
};

// Two loaders on one game version: each document takes the instance name as id and keeps the
// profile's mainClass and JVM arguments.
TEST_F(MetaLoaderInstall, ProfilesInheritTheVanillaVersionStoredOnceWithEveryLibraryPresent) {
    serve_profile("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", "net.fabricmc.Knot", "fabric-loader");
    serve_profile("/quilt/v3/versions/loader/1.20.1/0.26.0/profile/json", "org.quiltmc.Knot", "quilt-loader");

    ASSERT_EQ(message(install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "My Fabric", kOfficial)),
              "ok");
    ASSERT_EQ(message(install_loader(app.job(), root.path().string(), "quilt", "1.20.1", "0.26.0", "Quilt", kOfficial)), "ok");

    const json fabric = load(root / "versions/My Fabric/My Fabric.json");
    EXPECT_EQ(fabric["id"], "My Fabric");
    EXPECT_EQ(fabric["inheritsFrom"], "1.20.1");
    EXPECT_EQ(fabric["mainClass"], "net.fabricmc.Knot");
    EXPECT_EQ(fabric["arguments"]["jvm"], json({"-Dloader=1"}));
    EXPECT_EQ(load(root / "versions/Quilt/Quilt.json")["mainClass"], "org.quiltmc.Knot");
    EXPECT_EQ(load(root / "versions/1.20.1/1.20.1.json")["id"], "1.20.1");

    // One request in total shows the second install found the vanilla document in place and did
    // not fetch it again.
    EXPECT_EQ(hosts.mojang.count(hosts.mojang.url_of("1.20.1")), 1u);
    EXPECT_TRUE(fs::exists(root / "versions/1.20.1/1.20.1.jar"));
    EXPECT_TRUE(fs::exists(root / "libraries/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar"));
    EXPECT_EQ(read_text(root / "libraries/net/example/fabric-loader/1.0/fabric-loader-1.0.jar"), "fabric-loader jar");
    EXPECT_EQ(read_text(root / "libraries/net/example/quilt-loader/1.0/quilt-loader-1.0.jar"), "quilt-loader jar");
    // The log names loader, loader version, game version and instance name.
    EXPECT_TRUE(has_log(app, "安装 fabric 0.15.11（MC 1.20.1）→ 「My Fabric」"));
}

// An installation killed half-way leaves temporary files beside the document, the record of
// checked files, downloads, copies of assets and native libraries. The next run takes them all,
// those beside files it finds in place too, but none that a living writer (another process)
// still holds.
TEST_F(MetaLoaderInstall, ARerunTakesWhatAKilledInstallLeftButNotWhatALiveOneHolds) {
    serve_profile("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", "net.fabricmc.Knot", "fabric-loader");
    const auto install = [&] {
        return message(install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "My Fabric", kOfficial));
    };
    ASSERT_EQ(install(), "ok");

    // Asset objects are stored by the SHA-1 of their content, under a folder named by its first
    // two hex characters.
    const std::string object = sha1_hex("cave sound");
    // One file of each kind the install writes: document, record of checked files, game jar,
    // library, asset index, asset object, virtual asset copy and native library.
    const std::vector<std::string> beside = {
        "versions/My Fabric/My Fabric.json",
        "versions/My Fabric/.quarn-verified",
        "versions/1.20.1/1.20.1.jar",
        "libraries/net/example/fabric-loader/1.0/fabric-loader-1.0.jar",
        "assets/indexes/legacy-test.json",
        "assets/objects/" + object.substr(0, 2) + "/" + object,
        "assets/virtual/legacy-test/icons/icon_16x16.png",
        "versions/My Fabric/natives/liblwjgl64.so",
    };
    // Two .part files go beside each, differing only in the twelve-character token before ".part".
    std::vector<fs::path> killed, live;
    std::vector<std::unique_ptr<test::HeldLock>> writers;
    for (const auto& file : beside) {
        ASSERT_TRUE(fs::exists(root / file)) << file;
        killed.push_back(root.write(file + ".0123456789ab.part", "left by a killed installation"));
        live.push_back(root.write(file + ".ba9876543210.part", "being written"));
        // Each HeldLock keeps LOCK_SH on its file while its pointer lives, so all eight stay held
        // through the second install.
        writers.push_back(std::make_unique<test::HeldLock>(live.back(), LOCK_SH));
        ASSERT_TRUE(writers.back()->held());
    }

    // The rerun must succeed with every original file still in place.
    ASSERT_EQ(install(), "ok");
    for (const auto& p : killed) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : live) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(MetaLoaderInstall, RefusedInputsAndUnusableProfiles) {
    const auto install = [&](std::string loader, std::string game, std::string version, std::string name) {
        return message(
            install_loader(app.job(), root.path().string(), loader, game, version, name, kOfficial));
    };
    // Clearing the log lets requests().empty() below prove that no refused input reached a server.
    hosts.server.clear_log();
    // Loader names must match exactly: "Fabric" is refused, yet its log line is still written
    // before the refusal.
    EXPECT_EQ(install("Fabric", "1.20.1", "1", "x"), "不支持的加载器");
    EXPECT_TRUE(has_log(app, "安装 Fabric 1（MC 1.20.1）→ 「x」"));
    // The message lists every character an instance name may not contain.
    EXPECT_EQ(install("fabric", "1.20.1", "1", "a/b"), "实例名称不合法：不能含有字符「/」（/ \\ : * ? \" < > | 都不能用）");
    // Slashes, "..", and '?' are refused in the loader version and in the game version alike, and
    // for every loader.
    EXPECT_EQ(install("fabric", "1.20.1", "0.1/../../v1", "x"), "版本号不合法：0.1/../../v1");
    EXPECT_EQ(install("quilt", "1.20.1?x", "1", "x"), "版本号不合法：1.20.1?x");
    EXPECT_EQ(install("neoforge", "..", "1", "x"), "版本号不合法：..");
    EXPECT_TRUE(hosts.server.requests().empty());
    // Nothing was created under the root by any refused call.
    EXPECT_FALSE(fs::exists(root / "versions"));

    // A JSON array is valid JSON but not a loader profile; the install stops before creating the
    // instance folder.
    hosts.server.on("/fabric/v2/versions/loader/1.20.1/2/profile/json", FakeResponse::json(json::array()));
    EXPECT_EQ(install("fabric", "1.20.1", "2", "x"), "下载源返回的内容不是加载器配置");
    EXPECT_FALSE(fs::exists(root / "versions/x"));
    // No route is registered for version 3, so the error message starts with the meta service's
    // host name.
    EXPECT_TRUE(install("fabric", "1.20.1", "3", "x").starts_with("meta.fabricmc.net "));
}

// On a game folder that is not there (a mistyped one), a loader the service does not know leaves
// nothing: no game folder, no vanilla document, no asset index.
TEST_F(MetaLoaderInstall, AFailedInstallOnAGameFolderThatIsNotThereLeavesNothing) {
    const fs::path mistyped = root / "mistyped";
    // The root folder does not exist yet, and the install must not create it when it fails.
    EXPECT_TRUE(message(install_loader(app.job(), mistyped.string(), "fabric", "1.20.1", "9", "F", kOfficial))
                    .starts_with("meta.fabricmc.net "));
    // On failure, the streamed count shows how many entries were left under versions.
    EXPECT_FALSE(fs::exists(mistyped)) << test::entry_names(mistyped / "versions").size();
}

// A loader profile inherits from the game version's own folder: stored under that same name it
// would replace the vanilla document it needs and inherit from itself.
TEST_F(MetaLoaderInstall, AnInstanceNamedLikeItsGameVersionIsRefusedBeforeAnythingIsWritten) {
    // Only the last install reaches this route; each refused call must make no request at all.
    serve_profile("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", "net.fabricmc.Knot", "fabric-loader");
    // A real vanilla document is installed first, so the test can check that refusals leave it
    // byte for byte.
    ASSERT_TRUE(install_vanilla(app.job(), root.path(), "1.20.1"));
    const fs::path vanilla = root / "versions/1.20.1/1.20.1.json";
    const std::string before = read_text(vanilla);

    // The refusal depends only on the name, so forge and neoforge are refused too, even with a
    // Fabric loader version.
    for (const std::string loader : {"fabric", "quilt", "forge", "neoforge"}) {
        SCOPED_TRACE(loader);
        hosts.server.clear_log();
        EXPECT_EQ(message(install_loader(app.job(), root.path().string(), loader, "1.20.1", "0.15.11", "1.20.1",
                                         kOfficial)),
                  "实例名称不能与游戏版本「1.20.1」相同，请换一个名称");
        EXPECT_TRUE(hosts.server.requests().empty());
        EXPECT_EQ(read_text(vanilla), before);
    }
    // Any other name installs on top of it.
    EXPECT_EQ(message(install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "1.20.1-fabric",
                                     kOfficial)),
              "ok");
    EXPECT_EQ(read_text(vanilla), before);
}

TEST_F(MetaLoaderInstall, AnInstallUnderTheNameOfAKilledImportLists) {
    serve_profile("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", "net.fabricmc.Knot", "fabric-loader");
    // An empty .quarn-importing marker in the Pack folder is what a killed import leaves.
    root.write("versions/Pack/.quarn-importing", "");
    ASSERT_EQ(message(install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "Pack", kOfficial)),
              "ok");
    // After installing under that name, Pack must be listed beside the vanilla 1.20.1.
    const auto listed = list_instances(root.path().string(), std::nullopt);
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& i : *listed) ids.push_back(i.id);
    // Sorted because listing order is not what is checked.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1.20.1", "Pack"}));
}

// The vanilla version a loader is being installed on is in use until the installation ends: it
// is neither deleted nor renamed from under it (here or by another process).
TEST_F(MetaLoaderInstall, TheVanillaParentIsInUseWhileALoaderIsInstalledOnIt) {
    ASSERT_TRUE(install_vanilla(app.job(), root.path(), "1.20.1"));
    // The handler waits on `released`, copied into it by value, so the install thread blocks
    // mid-install until go is set.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> asked{false};
    // `asked` tells the main thread that the install has reached the profile request and so holds
    // its vanilla parent.
    hosts.server.on("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", [&, released](const test::FakeRequest&) {
        asked = true;
        released.wait();
        // The profile has no id, yet the install still succeeds under "Fab".
        return FakeResponse::json({{"inheritsFrom", "1.20.1"}, {"mainClass", "net.fabricmc.Knot"}});
    });
    // Run on another thread so this one can try to delete and rename while the install is blocked.
    auto install = std::async(std::launch::async, [&] {
        return install_loader(app.job(), root.path().string(), "fabric", "1.20.1", "0.15.11", "Fab", kOfficial);
    });
    // If the request never comes, go is set before install.get(); otherwise get() could wait
    // forever.
    if (!test::wait_until([&] { return asked.load(); })) {
        go.set_value();
        FAIL() << "the install never asked for the profile: " << message(install.get());
    }
    // Both calls return before go is set, so each ran while the install was in progress.
    const auto deleted = delete_instance(root.path().string(), "1.20.1");
    const auto renamed = rename_instance(root.path().string(), "1.20.1", "Other");
    // Only now may the profile handler answer and the install finish.
    go.set_value();
    EXPECT_EQ(message(install.get()), "ok");
    EXPECT_EQ(message(deleted), "实例「1.20.1」正在安装、补全或运行，请稍后再试");
    EXPECT_EQ(message(renamed), "实例「1.20.1」正在安装、补全或运行，请稍后再试");
    // The failed delete left the vanilla document in place.
    EXPECT_TRUE(fs::exists(root / "versions/1.20.1/1.20.1.json"));
}

// ---------------------------------------------------------------- Forge and NeoForge

// A stand-in for the loaders' installers. Told what to do by "standin.properties" in its own
// jar: it checks that the launcher profile file and the pre-fetched libraries are in place,
// records how it was called, then fails, waits or writes versions/<target>/<target>.json from
// its "written.json".
constexpr std::string_view kInstaller = R"(
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class Installer {
    public static void main(String[] args) throws Exception {
        Properties p = new Properties();
        try (InputStream in = Installer.class.getResourceAsStream("/standin.properties")) { p.load(in); }
        if (args.length != 2 || !args[0].equals("--installClient")) { System.err.println("bad arguments"); System.exit(2); }
        Path root = Paths.get(args[1]);
        String ran = String.join("\n", args) + "\n" + System.getProperty("java.class.path");
        Files.write(root.resolve("installer-ran.txt"), ran.getBytes(StandardCharsets.UTF_8));
        if (!Files.isRegularFile(root.resolve("launcher_profiles.json"))) { System.err.println("no profiles"); System.exit(3); }
        for (String need : p.getProperty("needs", "").split(",")) {
            if (!need.isEmpty() && !Files.isRegularFile(root.resolve(need))) { System.err.println("missing " + need); System.exit(4); }
        }
        if (p.getProperty("fail") != null) {
            System.out.println("out: " + p.getProperty("fail"));
            System.err.println("err: 处理器失败");
            System.exit(1);
        }
        if (p.getProperty("sleep") != null) Thread.sleep(Long.parseLong(p.getProperty("sleep")));
        String target = p.getProperty("target");
        Path dir = root.resolve("versions").resolve(target);
        Files.createDirectories(dir);
        try (InputStream in = Installer.class.getResourceAsStream("/written.json")) {
            Files.copy(in, dir.resolve(target + ".json"), StandardCopyOption.REPLACE_EXISTING);
        }
    }
}
)";

// Compiles the Java source on the first call only; the function-local static keeps the class bytes
// for every jar built later in the process.
const std::string& installer_class() {
    static const std::string bytes = test::compile_java_class(kInstaller, "Installer");
    return bytes;
}

// Describes one installer jar. props become standin.properties, read by Installer as target,
// needs, fail and sleep. profile and inner become install_profile.json and version.json when set.
// written is what Installer copies to versions/<target>/<target>.json.
struct StandIn {
    std::map<std::string, std::string> props;
    std::optional<json> profile;
    std::optional<json> inner;
    json written;

    // Assembles the zip: properties as k=v lines in std::map key order, and a manifest naming
    // Installer as the main class.
    std::string jar() const {
        std::string text;
        for (const auto& [k, v] : props) text += k + "=" + v + "\n";
        std::vector<std::pair<std::string, std::string>> members = {
            {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Installer\r\n\r\n"},
            {"Installer.class", installer_class()},
            {"standin.properties", text},
            {"written.json", written.dump()}};
        // Tests reset profile or inner to check installs whose jar lacks one of these members.
        if (profile) members.emplace_back("install_profile.json", profile->dump());
        if (inner) members.emplace_back("version.json", inner->dump());
        return test::make_zip(members);
    }
};

struct ForgeInstall : ::testing::Test {
    test::LoaderHosts hosts;
    TempDir root;
    test::RecordingApp app;
    // Major Java versions the finder was asked for, in call order.
    std::vector<std::uint32_t> majors;

    // Maven layout of the official Forge installer on the test server.
    const std::string forge_jar_path =
        "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
    // The mirror takes game and loader version as a query on this one path.
    const std::string forge_mirror_path = "/bmcl/forge/download";

    ForgeInstall() {
        hosts.mojang.sample_version("1.20.1");
        // Records each requested major and answers "java", so the installer runs on whatever java
        // the environment finds.
        set_java_finder([this](Job&, const fs::path&, std::uint32_t major) -> Result<std::string> {
            majors.push_back(major);
            return std::string("java");
        });
    }
    // Clears the finder so no later test calls a lambda that points at this destroyed fixture.
    ~ForgeInstall() override { set_java_finder(nullptr); }

    // A Forge library, served at its official address and through the mirror.
    json library(const std::string& name, const std::string& path) {
        // The body depends on the name, so each library gets its own SHA-1 and size for the
        // install to check. It is served under both /forge and /bmcl/maven, so either source can
        // fetch it.
        const std::string bytes = "bytes of " + name;
        hosts.server.on("/forge/" + path, FakeResponse::bytes(bytes));
        hosts.server.on("/bmcl/maven/" + path, FakeResponse::bytes(bytes));
        return {{"name", name},
                {"downloads",
                 {{"artifact",
                   {{"path", path},
                    {"url", std::string(endpoints::forge_maven) + "/" + path},
                    {"sha1", sha1_hex(bytes)},
                    {"size", bytes.size()}}}}}};
    }

    // A stand-in installing `target` on top of `game`.
    StandIn standin(const std::string& target, const std::string& game = "1.20.1") {
        // securejarhandler appears in the profile and in "needs": Installer exits with 4 unless
        // the install fetched it into libraries/ before running it.
        const json lib = library("cpw.mods:securejarhandler:2.1.10", "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar");
        StandIn s;
        s.props = {{"target", target}, {"needs", "libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar"}};
        // The second library has an empty url and no checksum; installs still pass with it listed.
        s.profile = json{{"version", target}, {"libraries", {lib, {{"name", "net.minecraftforge:forge:47:universal"},
                                                                    {"downloads", {{"artifact", {{"path", "x/universal.jar"}, {"url", ""}}}}}}}}};
        s.inner = json{{"id", target}, {"libraries", {lib}}};
        // The written document inherits `game`, so the install must keep the vanilla parent.
        s.written = {{"id", target}, {"inheritsFrom", game}, {"mainClass", "cpw.mods.modlauncher.Launcher"}, {"libraries", {lib}}};
        return s;
    }

    // Publishes the installer at the official address (with its checksum) and on the mirror.
    void publish_forge(const StandIn& s, std::optional<std::string> published = std::nullopt) {
        // The same jar goes to both addresses. The .sha1 text is the hex digest, two spaces and
        // the file name. `published` replaces the digest, so a test can publish one that does not
        // match.
        const std::string jar = s.jar();
        hosts.server.on(forge_jar_path, FakeResponse::bytes(jar));
        hosts.server.on(forge_mirror_path, FakeResponse::bytes(jar));
        hosts.server.on(forge_jar_path + ".sha1",
                        FakeResponse::text(published.value_or(sha1_hex(jar)) + "  forge-1.20.1-47.2.0-installer.jar\n"));
    }

    // Always Forge 47.2.0 on 1.20.1; only the instance name and the source vary.
    Result<void> install_forge(const std::string& name, DownloadSource source = kOfficial) {
        return install_loader(app.job(), root.path().string(), "forge", "1.20.1", "47.2.0", name, source);
    }

    // Collects "done" from every forge-proc progress event and checks that each has the label and
    // a total of 2. A full run gives {1, 2}; a failed installer gives {1}.
    std::vector<std::uint64_t> proc_steps() const {
        std::vector<std::uint64_t> out;
        for (const auto& p : app.payloads("progress"))
            if (p["task"] == "forge-proc") {
                EXPECT_EQ(p["label"], "运行 Forge/NeoForge 构建器");
                EXPECT_EQ(p["total"], 2);
                out.push_back(p["done"]);
            }
        return out;
    }
};

TEST_F(ForgeInstall, MirrorFirstChecksTheInstallerRunsItAndTakesOverItsVersion) {
    publish_forge(standin("1.20.1-forge-47.2.0"));
    ASSERT_EQ(message(install_forge("Forge Pack", kMirror)), "ok");

    // The mirror served the installer; the official repository only its checksum.
    const auto tried = hosts.paths_under("/bmcl/forge/download");
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0], "/bmcl/forge/download?mcversion=1.20.1&version=47.2.0&category=installer&format=jar");
    // The official jar path was never asked for, yet its .sha1 was asked for once: the checksum
    // always comes from the official host first when it answers.
    EXPECT_EQ(hosts.server.count(forge_jar_path), 0u);
    EXPECT_EQ(hosts.server.count(forge_jar_path + ".sha1"), 1u);
    // Profile libraries came through the download source before the installer ran.
    EXPECT_GE(hosts.server.count("/bmcl/maven/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar"), 1u);
    EXPECT_EQ(hosts.server.count("/forge/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar"), 0u);

    const fs::path installer = root / "downloads/forge-1.20.1-47.2.0-installer.jar";
    EXPECT_TRUE(fs::is_regular_file(installer));
    // installer-ran.txt holds the arguments joined by newlines, then the class path. This shows
    // the installer ran with --installClient and the root, from the jar kept under downloads.
    EXPECT_EQ(read_text(root / "installer-ran.txt"), "--installClient\n" + root.path().string() + "\n" + installer.string());
    // The install wrote a launcher profile file of exactly 15 bytes, with no trailing newline,
    // because Installer exits with 3 without one.
    EXPECT_EQ(read_text(root / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_EQ(fs::file_size(root / "launcher_profiles.json"), 15u);
    // The finder was asked once, for Java 17.
    EXPECT_EQ(majors, std::vector<std::uint32_t>{17});
    EXPECT_EQ(proc_steps(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(has_log(app, "正在运行 forge 本地构建处理器（可能需要 10~30 秒）…"));

    const json doc = load(root / "versions/Forge Pack/Forge Pack.json");
    EXPECT_EQ(doc["id"], "Forge Pack");
    EXPECT_EQ(doc["inheritsFrom"], "1.20.1");
    EXPECT_EQ(doc["mainClass"], "cpw.mods.modlauncher.Launcher");
    // The installer's version folder is gone once its document is taken over under the instance
    // name.
    EXPECT_FALSE(fs::exists(root / "versions/1.20.1-forge-47.2.0"));  // the installer's own folder
    EXPECT_TRUE(fs::exists(root / "versions/1.20.1/1.20.1.jar"));
}

// Whichever the source, the installer's checksum comes from the official host or, when that is
// down, from the mirror's copy of the repository (the source decides which is asked first), and
// the installer from the other address.
TEST_F(ForgeInstall, EitherSourcesUserInstallsWhileTheOfficialRepositoryIsDown) {
    const std::string jar = standin("1.20.1-forge-47.2.0").jar();
    hosts.server.on(forge_mirror_path, FakeResponse::bytes(jar));
    // The mirror's copy of the checksum: "/bmcl/maven" plus the official path without "/forge",
    // plus ".sha1".
    const std::string mirror_sha1 = "/bmcl/maven" + forge_jar_path.substr(std::string("/forge").size()) + ".sha1";
    hosts.server.on(mirror_sha1, FakeResponse::text(sha1_hex(jar) + "\n"));
    // Both official addresses answer 503, so every success here must come through the mirror.
    hosts.server.on(forge_jar_path, FakeResponse::with_status(503));
    hosts.server.on(forge_jar_path + ".sha1", FakeResponse::with_status(503));

    // With the mirror first, only the mirror checksum is asked for. With official first, the
    // official checksum fails once and the mirror's copy follows.
    for (const DownloadSource source : {kMirror, kOfficial}) {
        SCOPED_TRACE(source_text(source));
        hosts.server.clear_log();
        // Removed so each round proves that its own install ran the installer.
        fs::remove(root / "installer-ran.txt");
        ASSERT_EQ(message(install_forge("Pack " + std::string(source_text(source)), source)), "ok");
        EXPECT_EQ(hosts.server.count(mirror_sha1), 1u);
        EXPECT_EQ(hosts.server.count(forge_jar_path + ".sha1"), source == kOfficial ? 1u : 0u);
        EXPECT_EQ(read_text(root / "downloads/forge-1.20.1-47.2.0-installer.jar"), jar);
        EXPECT_TRUE(fs::exists(root / "installer-ran.txt"));
    }

    // The mirror's copy is still checked: one that differs is not run.
    hosts.server.on(mirror_sha1, FakeResponse::text(std::string(40, 'b')));
    fs::remove(root / "installer-ran.txt");
    EXPECT_EQ(message(install_forge("Other", kMirror)), "下载 forge 安装器失败");
    // With official first, the mirror's try comes last, so the detail describes its mismatch.
    auto refused = install_forge("Other", kOfficial);  // the mirror's try is the last
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "下载 forge 安装器失败");
    EXPECT_FALSE(fs::exists(root / "installer-ran.txt"));
    // The tries are named by the installer's file, whatever the mirror's address ends in.
    EXPECT_NE(refused.error().detail.find("无法下载 forge-1.20.1-47.2.0-installer.jar："), std::string::npos)
        << refused.error().detail;
    bool named = false;
    for (const auto& p : app.payloads("log")) {
        const std::string text = p["text"];
        EXPECT_EQ(text.find("download："), std::string::npos) << text;
        named = named || text.find("forge-1.20.1-47.2.0-installer.jar：") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

TEST_F(ForgeInstall, NeoForgeOfficialFirstKeepsWhatWasThereBefore) {
    // 1.21 is published with javaVersion major 21, which must reach the finder as the only
    // request.
    json vanilla = hosts.mojang.sample_version("base");
    vanilla["id"] = "1.21";
    vanilla["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", 21}};
    hosts.mojang.publish("1.21", vanilla);

    StandIn s = standin("neoforge-21.1.77", "1.21");
    // The older profile form gives the target only as install.target; without version.json or
    // listed libraries, "needs" is dropped too.
    s.profile = json{{"install", {{"target", "neoforge-21.1.77"}}}};  // the older profile form
    s.inner.reset();
    s.props.erase("needs");
    const std::string jar = s.jar();
    const std::string official = "/neo/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
    hosts.server.on(official, FakeResponse::bytes(jar));
    hosts.server.on(official + ".sha1", FakeResponse::text(sha1_hex(jar)));

    // An existing profile file and a save inside a folder named like the installer's target must
    // both survive.
    root.write("launcher_profiles.json", R"({"profiles": {"mine": {}}})");
    root.write("versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    root.write("versions/neoforge-21.1.77/saves/world/level.dat", "my world");

    ASSERT_EQ(message(install_loader(app.job(), root.path().string(), "neoforge", "1.21", "21.1.77", "Neo", kOfficial)), "ok");
    // Official first and the official host answers, so the mirror is never asked.
    EXPECT_EQ(hosts.paths_under("/bmcl/neoforge/version/"), std::vector<std::string>{});
    EXPECT_EQ(hosts.server.count(official), 1u);
    EXPECT_EQ(majors, std::vector<std::uint32_t>{21});
    EXPECT_EQ(read_text(root / "launcher_profiles.json"), R"({"profiles": {"mine": {}}})");
    EXPECT_EQ(read_text(root / "versions/neoforge-21.1.77/saves/world/level.dat"), "my world");
    EXPECT_EQ(load(root / "versions/Neo/Neo.json")["inheritsFrom"], "1.21");
    // The kept file name includes the game version, unlike the official file name.
    EXPECT_TRUE(fs::exists(root / "downloads/neoforge-1.21-21.1.77-installer.jar"));
}

TEST_F(ForgeInstall, TargetNamedLikeTheGameOrTheInstance) {
    // The installer's version carries the game's own id: stored under the instance name, the
    // vanilla folder stays.
    StandIn s = standin("1.20.1");
    // No inheritsFrom here; the document is still stored under the instance name.
    s.written = {{"id", "1.20.1"}, {"mainClass", "Forge"}};
    publish_forge(s);
    ASSERT_EQ(message(install_forge("Same As Game")), "ok");
    EXPECT_EQ(load(root / "versions/Same As Game/Same As Game.json")["mainClass"], "Forge");
    EXPECT_TRUE(fs::exists(root / "versions/1.20.1/1.20.1.json"));

    // The installer writes the instance itself: taken as written.
    publish_forge(standin("Direct"));
    ASSERT_EQ(message(install_forge("Direct")), "ok");
    EXPECT_EQ(load(root / "versions/Direct/Direct.json")["mainClass"], "cpw.mods.modlauncher.Launcher");
}

TEST_F(ForgeInstall, FailuresRunNothingUnverifiedAndCarryTheInstallersOutput) {
    const fs::path ran = root / "installer-ran.txt";

    // The published checksum does not match what either address serves. The page reads what
    // failed, the log why.
    publish_forge(standin("1.20.1-forge-47.2.0"), std::string(40, 'a'));
    const auto wrong = install_forge("Pack");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "下载 forge 安装器失败");
    EXPECT_NE(wrong.error().detail.find("SHA-1 校验值不符"), std::string::npos) << wrong.error().detail;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(fs::exists(root / "downloads/forge-1.20.1-47.2.0-installer.jar"));

    // No checksum published, or none that reads as one: nothing is downloaded.
    for (const auto& answer : {FakeResponse::with_status(404), FakeResponse::text("<html>not a checksum</html>")}) {
        hosts.server.on(forge_jar_path + ".sha1", answer);
        hosts.server.clear_log();
        const auto unpublished = install_forge("Pack");
        ASSERT_FALSE(unpublished);
        EXPECT_EQ(unpublished.error().message, "下载 forge 安装器失败");
        EXPECT_NE(unpublished.error().detail.find("安装器的校验值"), std::string::npos) << unpublished.error().detail;
        EXPECT_EQ(hosts.server.count(forge_jar_path), 0u);
        EXPECT_EQ(hosts.server.count(forge_mirror_path), 0u);
    }

    // Profiles without a usable target.
    StandIn none = standin("x");
    // No version or install.target in the profile, and version.json's id is a number: no target
    // can be found.
    none.profile = json{{"libraries", json::array()}};
    none.inner = json{{"id", 5}};
    publish_forge(none);
    EXPECT_EQ(message(install_forge("Pack")), "无法解析安装器目标版本 ID");
    // A target with a path part is refused before the installer runs.
    publish_forge(standin("../escape"));
    EXPECT_EQ(message(install_forge("Pack")), "版本名称不合法: ../escape");
    EXPECT_FALSE(fs::exists(ran));

    // The installer fails: both outputs in the message, the progress left at 1 of 2.
    StandIn failing = standin("1.20.1-forge-47.2.0");
    // With "fail" set, Installer writes installer-ran.txt, prints one line to each stream and
    // exits 1. The message gives stderr first, then stdout.
    failing.props["fail"] = "boom";
    publish_forge(failing);
    EXPECT_EQ(message(install_forge("Pack")), "forge 安装器执行失败：err: 处理器失败\n out: boom\n");
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_EQ(proc_steps(), std::vector<std::uint64_t>{1});
    // No instance folder is left after the installer fails.
    EXPECT_FALSE(fs::exists(root / "versions/Pack"));

    // An installer that does not finish is stopped at the time limit (it would sleep for a day:
    // the call returns only because it was stopped).
    StandIn slow = standin("1.20.1-forge-47.2.0");
    // 86400000 ms is one day.
    slow.props["sleep"] = "86400000";
    publish_forge(slow);
    // Calls run_forge_installer directly with a 1500 ms limit; the message gives whole seconds, so
    // 1500 ms reads as 1.
    const auto target = test::instance_of(root.path(), "Pack");
    EXPECT_EQ(message(run_forge_installer(app.job(), target, ModLoader::forge, "1.20.1", "47.2.0", 1500ms)),
              "forge 安装器运行超过 1 秒仍未结束，已停止");
}

TEST_F(ForgeInstall, ThroughTheOneShotDoorOnTheJavaOfTheLaunchLayer) {
    publish_forge(standin("1.20.1-forge-47.2.0"));
    platform::SpawnOptions invoke;
    invoke.program = QUARN_BINARY;  // inherits the loopback endpoints of this process
    // The invoke command takes the command name and one JSON object of install_loader's inputs; a
    // void result prints as "null".
    invoke.args = {"invoke", "install_loader",
                   json{{"root", root.path().string()}, {"loader", "forge"}, {"game_version", "1.20.1"},
                        {"loader_version", "47.2.0"}, {"name", "Forge"}, {"source", "official"}}
                       .dump()};
    auto ran = platform::run_capture(invoke, test::kPatience);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->status.success()) << ran->err;
    EXPECT_EQ(ran->out, "null\n");
    EXPECT_EQ(load(root / "versions/Forge/Forge.json")["id"], "Forge");
    // The child process does not use this process's Java finder, so nothing was recorded.
    EXPECT_TRUE(majors.empty());  // the child found Java on its own
}

TEST(ForgeAddresses, OfficialAndMirrorInTheSourcesOrder) {
    // installer_addresses only builds strings, so it needs no server.
    const auto forge = installer_addresses(ModLoader::forge, "1.20.1", "47.2.0");
    EXPECT_EQ(forge.official,
              "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar");
    EXPECT_EQ(forge.mirror, "https://bmclapi2.bangbang93.com/forge/download?mcversion=1.20.1&version=47.2.0&category=installer&format=jar");
    const auto neo = installer_addresses(ModLoader::neoforge, "1.21", "21.1.77");
    EXPECT_EQ(neo.official, "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar");
    EXPECT_EQ(neo.mirror, "https://bmclapi2.bangbang93.com/neoforge/version/21.1.77/download/installer.jar");
    // in_order lists the chosen source's address first and the other second.
    EXPECT_EQ(neo.in_order(kMirror), (std::vector<std::string>{neo.mirror, neo.official}));
    EXPECT_EQ(neo.in_order(kOfficial), (std::vector<std::string>{neo.official, neo.mirror}));
    // A space becomes %20 in both addresses. '+' stays in the official path but becomes %2B in the
    // mirror's query, where '+' would read as a space.
    const auto spaced = installer_addresses(ModLoader::forge, "1.14 Pre-Release 5", "26.0.0+x");
    EXPECT_EQ(spaced.official, "https://maven.minecraftforge.net/net/minecraftforge/forge/1.14%20Pre-Release%205-26.0.0+x/"
                               "forge-1.14%20Pre-Release%205-26.0.0+x-installer.jar");
    EXPECT_EQ(spaced.mirror, "https://bmclapi2.bangbang93.com/forge/download?mcversion=1.14%20Pre-Release%205"
                             "&version=26.0.0%2Bx&category=installer&format=jar");
}

}  // namespace
}  // namespace quarn::install
