// Modpack import against loopback fakes: the game and loader installed, the pack's files
// fetched and checked, the overrides unpacked, and the new instance started with a stand-in game.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "content/commands.hpp"
#include "content/raw_zip.hpp"
#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "support/fake_catalog.hpp"
#include "launch/commands.hpp"
#include "support/loader_hosts.hpp"
#include "support/recording_app.hpp"
#include "support/zip_fixture.hpp"
#include "util/hash.hpp"

namespace quarn::content {
namespace {

// Every import in this file asks for the official download source through this one constant.
constexpr DownloadSource kOfficial = DownloadSource::official;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp compiles this class into the loader jar's Knot.class. The game it starts prints its
// working directory and each entry of "mods" sorted by name, then exits with 3. A test can
// therefore check the directory, the mod set and the exit code. The sort makes the order fixed,
// which is why the expected lines list extra.jar before sodium.jar.
constexpr std::string_view kKnot = R"(
public class Knot {
    public static void main(String[] args) throws Exception {
        System.out.println("CWD " + System.getProperty("user.dir"));
        java.io.File[] mods = new java.io.File("mods").listFiles();
        java.util.Arrays.sort(mods);
        for (java.io.File m : mods) System.out.println("MOD " + m.getName());
        System.exit(3);
    }
}
)";

// Each test gets its own loopback hosts, a catalogue on the same server, a scratch directory,
// environment overrides and an app that records every event payload.
class PackImport : public ::testing::Test {
protected:
    // The work must be done before any import: the merged endpoint file, a vanilla 1.20.1 on the
    // Mojang host, and a Fabric loader 0.15.11 whose profile and jar are both served.
    void SetUp() override {
        // The catalogue shares the loader hosts' server; one endpoint file maps both.
        json map = json::parse(std::ifstream(std::getenv("QUARN_ENDPOINTS")));
        // Catalogue origins are written over the map read from QUARN_ENDPOINTS, so where an origin
        // appears in both, the catalogue's base wins.
        for (const auto& [origin, base] : catalog_.endpoint_map()) map[origin] = base;
        // The merged map is written into scratch and the variable is repointed to it, so the code
        // under test resolves both sets of hosts from one file.
        env_.set("QUARN_ENDPOINTS", scratch_.write("all-endpoints.json", map.dump()).string());
        json vanilla = hosts_.mojang.sample_version("base");
        // The sample is renamed to 1.20.1. Its arguments shrink to the classpath and version name,
        // so the launched JVM gets the loader jar on its classpath and nothing else.
        vanilla["id"] = "1.20.1";
        vanilla["arguments"] = {{"jvm", {"-cp", "${classpath}"}}, {"game", {"--version", "${version_name}"}}};
        hosts_.mojang.publish("1.20.1", vanilla);
        // This follows the Maven layout of the library "net.fabricmc:fabric-loader:0.15.11" that
        // the profile below declares with the fabric_maven base. Fetching that library therefore
        // lands on this route.
        const std::string jar_path = "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
        hosts_.server.on("/fabric-maven/" + jar_path, test::FakeResponse::bytes(test::make_zip(
                                                          {{"Knot.class", test::compile_java_class(kKnot, "Knot")}})));
        // The profile inherits 1.20.1 and names Knot as its main class, so launching the imported
        // instance runs the compiled class above.
        hosts_.server.on("/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json",
                         test::FakeResponse::json({{"id", "fabric-loader-0.15.11-1.20.1"},
                                                   {"inheritsFrom", "1.20.1"},
                                                   {"mainClass", "Knot"},
                                                   {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.15.11"},
                                                                   {"url", std::string(endpoints::fabric_maven) + "/"}}}}}));
    }

    // A pack file on Modrinth's CDN (served on loopback): its index entry.
    json pack_file(const std::string& path, const std::string& bytes) {
        // The bytes are served under /mrcdn/, while the entry carries the public CDN URL; the
        // endpoint file maps one to the other. The SHA-1 and size come from the same bytes, so the
        // entry passes its checks. For example, "sodium bytes" gives a fileSize of 12. Tests break
        // an entry by erasing or replacing its fields.
        hosts_.server.on("/mrcdn/data/pack/" + path, test::FakeResponse::bytes(bytes));
        return {{"path", path},
                {"downloads", {"https://cdn.modrinth.com/data/pack/" + path}},
                {"hashes", {{"sha1", sha1_hex(bytes)}}},
                {"fileSize", bytes.size()}};
    }

    // `extra` is taken by value so the index can be appended without touching the caller's list.
    fs::path mrpack(const std::string& name, const json& index, std::vector<std::pair<std::string, std::string>> extra = {}) {
        extra.emplace_back("modrinth.index.json", index.dump());
        return scratch_.write("in/" + name, test::make_zip(extra));
    }

    std::string root() const { return (scratch_ / "root").string(); }

    // Declared before catalog_ on purpose: members are built in declaration order, and catalog_ is
    // constructed from hosts_.server.
    test::LoaderHosts hosts_;
    test::FakeCatalog catalog_{hosts_.server};
    test::TempDir scratch_;
    test::ScopedEnv env_;
    test::RecordingApp app_;
};

TEST_F(PackImport, AFabricPackBecomesAnInstanceThatStarts) {
    // The fabric-loader dependency makes the import install the loader set up in SetUp. The two
    // files come from the CDN, and the overrides come from the archive itself.
    const json index = {{"name", "Speedy"},
                        {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}},
                        {"files", {pack_file("mods/sodium.jar", "sodium bytes"), pack_file("config/sodium.json", "{}")}}};
    const fs::path archive =
        mrpack("speedy.mrpack", index, {{"overrides/mods/extra.jar", "extra"}, {"overrides/options.txt", "fov:90"}});
    Job job(app_);
    // The path arrives padded, quoted and followed by a newline, and the name is blank. The
    // expected result "Speedy" shows the path is trimmed and unquoted, and that a blank name falls
    // back to the pack's own.
    auto name = import_pack(job, root(), "  \"" + archive.string() + "\" \n", FsText("  "), kOfficial);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "Speedy");
    // Every progress report of the import (the loader's libraries, the pack's files) is the
    // import's own and names the instance it makes.
    const auto progress = app_.payloads("progress");
    // Asserted non-empty so the loop below cannot pass with nothing checked.
    ASSERT_FALSE(progress.empty());
    for (const json& p : progress) {
        EXPECT_EQ(p["job"], job.id()) << p.dump();
        EXPECT_EQ(p["instance"], "Speedy") << p.dump();
    }
    // Pack files and overrides merge into one instance directory. "overrides/options.txt" lands at
    // the directory's top, with the prefix dropped.
    const fs::path game = scratch_ / "root/versions/Speedy";
    EXPECT_EQ(test::read_text(game / "mods/sodium.jar"), "sodium bytes");
    EXPECT_EQ(test::read_text(game / "options.txt"), "fov:90");
    bool done = false;
    // The import must log its completion line for this pack name.
    for (const json& p : app_.payloads("log")) done = done || p["text"] == "整合包「Speedy」导入完成！";
    EXPECT_TRUE(done);

    // The options are read from JSON in the same shape a caller would send. Optional fields are
    // null, and "auto" isolation is expected to run the game inside the instance directory.
    auto opts = read_json<launch::LaunchOpts>({{"root", root()}, {"id", "Speedy"}, {"java", "auto"}, {"memory", 1024},
                                               {"username", "Steve"}, {"source", "official"}, {"account", nullptr},
                                               {"server", nullptr}, {"width", nullptr}, {"height", nullptr},
                                               {"extra_jvm", ""}, {"isolation", "auto"}});
    ASSERT_TRUE(opts) << opts.error().message;
    // The launch returns once the game is started. Its exit arrives later as a "game-exit" event,
    // hence the polling below.
    auto account = launch::launch_game(app_.job(), *opts);
    ASSERT_TRUE(account) << account.error().message;
    json code;
    // The loop polls every 20 ms until kPatience runs out. On a timeout `code` stays null and the
    // check below fails against 3.
    for (auto until = std::chrono::steady_clock::now() + test::kPatience; code.is_null() && std::chrono::steady_clock::now() < until;) {
        if (auto exits = app_.payloads("game-exit"); !exits.empty()) code = exits.back();
        else std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, 3);
    std::vector<std::string> lines;
    for (const json& p : app_.payloads("log"))
        if (p["level"] == "game") lines.push_back(p["text"]);
    // The CWD line must equal the instance directory. The mods are the override's extra.jar and
    // the pack's sodium.jar; config/sodium.json is not under mods and so is not listed.
    EXPECT_EQ(lines, (std::vector<std::string>{"CWD " + game.string(), "MOD extra.jar", "MOD sodium.jar"}));
}

TEST_F(PackImport, AnExistingInstanceIsNeverWrittenOverAndTheNameLosesForbiddenCharacters) {
    // A player's instance already sits under the cleaned name. Each of '/', ':' and '?' in "A/B:
    // C?" becomes '-', giving "A-B- C-".
    scratch_.write("root/versions/A-B- C-/A-B- C-.json", "{\"id\": \"mine\"}");
    scratch_.write("root/versions/A-B- C-/mods/mine.jar", "mine");
    const json index = {{"name", "A/B: C?"}, {"dependencies", {{"minecraft", "1.20.1"}}}};
    const fs::path archive = mrpack("plain.mrpack", index, {{"overrides/mods/pack.jar", "pack"}});
    auto name = import_pack(app_.job(), root(), archive.string(), std::nullopt, kOfficial);
    ASSERT_TRUE(name) << name.error().message;
    // The cleaned name collides with that instance, so the import takes the " (2)" form. The
    // checks that follow prove the first folder is untouched.
    EXPECT_EQ(*name, "A-B- C- (2)");
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/A-B- C-/A-B- C-.json"), "{\"id\": \"mine\"}");
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/A-B- C-/mods/pack.jar"));
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/A-B- C- (2)/mods/pack.jar"), "pack");
    EXPECT_TRUE(fs::exists(scratch_ / "root/versions/A-B- C- (2)/A-B- C- (2).json"));
}

TEST_F(PackImport, FilesThatCouldNotBeFetchedMakeAPartialResultNotACompletion) {
    // This entry points at a URL that is never served and has no hash. It is taken without
    // verification but fails to arrive, so it is reported by name.
    json missing = pack_file("mods/gone.jar", "gone");
    missing["downloads"] = {"https://cdn.modrinth.com/data/pack/not-served.jar"};
    missing.erase("hashes");  // taken unverified, but it never arrives: not said to be unverified
    // Without a SHA-1: taken with its size (and said to be unverified), refused without one.
    json unchecked = pack_file("mods/unchecked.jar", "unchecked");
    unchecked.erase("hashes");
    // With neither a hash nor a size, this entry is refused without a request. It is the "1 file"
    // of the first tally in the message.
    json unsized = pack_file("mods/unsized.jar", "unsized");
    unsized.erase("hashes");
    unsized.erase("fileSize");
    // Served, checked, but from a host the format does not allow (mapped here like any other).
    const json rec = hosts_.mojang.serve("https://piston-data.mojang.com/v1/objects/pack/elsewhere.jar", "elsewhere");
    json elsewhere = pack_file("mods/elsewhere.jar", "elsewhere");
    elsewhere["downloads"] = {rec["url"]};
    json plain = pack_file("mods/plain.jar", "plain");
    // The same CDN host over plain http is refused like any disallowed host.
    plain["downloads"] = {"http://cdn.modrinth.com/data/pack/mods/plain.jar"};
    const json index = {{"name", "Leaky"},
                        {"dependencies", {{"minecraft", "1.20.1"}}},
                        {"files", {pack_file("mods/ok.jar", "ok"), missing, unchecked, unsized, elsewhere, plain}}};
    auto failed = import_pack(app_.job(), root(), mrpack("leaky.mrpack", index, {{"overrides/a.txt", "a"}}).string(),
                              std::nullopt, kOfficial);
    // The instance is made, yet the result is an error whose message lists every kind of
    // shortfall.
    ASSERT_FALSE(failed);
    const std::string& message = failed.error().message;
    EXPECT_TRUE(message.starts_with("整合包「Leaky」已导入，但部分文件未能获取：")) << message;
    EXPECT_NE(message.find("1 个文件缺少 SHA-1 校验值，且没有给出大小或不是 https 地址，未下载"), std::string::npos) << message;
    // The file that did not arrive is named before the downloader's count.
    EXPECT_NE(message.find("gone.jar；下载整合包资源：1 个文件没能下载"), std::string::npos) << message;
    EXPECT_NE(message.find("2 个文件的下载地址不在 Modrinth 整合包允许的网站上，未下载"), std::string::npos) << message;
    // A count of zero proves the unsized entry was refused before any request.
    EXPECT_EQ(hosts_.server.count("/mrcdn/data/pack/mods/unsized.jar"), 0u);
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/Leaky/mods/unchecked.jar"), "unchecked");
    bool said = false;
    for (const json& p : app_.payloads("log"))
        said = said || p["text"] == "整合包中有 1 个文件没有 SHA-1 校验值，只核对了文件大小，未能校验";
    EXPECT_TRUE(said);
    // The disallowed host is never asked, even though it would have served valid bytes.
    EXPECT_EQ(hosts_.mojang.count(rec["url"].get<std::string>()), 0u);
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Leaky/mods/elsewhere.jar"));
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Leaky/mods/plain.jar"));
    const fs::path game = scratch_ / "root/versions/Leaky";
    EXPECT_EQ(test::read_text(game / "mods/ok.jar"), "ok");
    EXPECT_EQ(test::read_text(game / "a.txt"), "a");
    // No completion line may appear for a partial import.
    for (const json& p : app_.payloads("log")) EXPECT_NE(p["text"], "整合包「Leaky」导入完成！");

    // The CurseForge files of an MCBBS pack come through the catalogue; one it cannot find makes
    // the import partial too.
    catalog_.cf_project(100, {{"name", "Jei"}}, {{.id = 5001, .name = "jei.jar", .game_versions = {"1.20.1"}}});
    const fs::path mcbbs = scratch_.write(
        "in/m.zip", test::make_zip({{"mcbbs.packmeta", R"({"name": "M", "addons": [{"id": "game", "version": "1.20.1"}],
                                                          "files": [{"projectID": 100, "fileID": 5001},
                                                                    {"projectID": 1, "fileID": 2}]})"}}));
    auto partial = import_pack(app_.job(), root(), mcbbs.string(), std::nullopt, kOfficial);
    ASSERT_FALSE(partial);
    EXPECT_TRUE(partial.error().message.starts_with("整合包「M」已导入，但部分文件未能获取：")) << partial.error().message;
    EXPECT_TRUE(fs::exists(scratch_ / "root/versions/M/M.json"));
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/M/mods/jei.jar"), test::FakeCatalog::file_bytes("jei.jar", ""));
}

TEST_F(PackImport, AnUnknownGameVersionOrAMissingFileFailsBeforeAnythingIsWritten) {
    // 9.9.9 is never published on the Mojang host, so the game version lookup fails.
    const json index = {{"name", "Future"}, {"dependencies", {{"minecraft", "9.9.9"}}}};
    auto failed = import_pack(app_.job(), root(), mrpack("future.mrpack", index).string(), std::nullopt, kOfficial);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "找不到原版 9.9.9");
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Future"));
    // This path is never written, so the import fails on the missing archive itself.
    const std::string gone = (scratch_ / "in/gone.mrpack").string();
    EXPECT_EQ(import_pack(app_.job(), root(), gone, std::nullopt, kOfficial).error().message, "找不到文件：" + gone);
}

TEST_F(PackImport, ACurseForgePackGoesToTheCatalogueInstaller) {
    // An empty file list means nothing can be missing, so the import completes whole.
    const json manifest = {{"name", "Cf Pack"}, {"minecraft", {{"version", "1.20.1"}}}, {"files", json::array()}};
    const fs::path archive = scratch_.write(
        "in/cf.zip", test::make_zip({{"manifest.json", manifest.dump()}, {"overrides/config/c.txt", "c"}}));
    // The blank name again falls back to the manifest's "Cf Pack".
    auto name = import_pack(app_.job(), root(), archive.string(), FsText(" "), kOfficial);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "Cf Pack");
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/Cf Pack/config/c.txt"), "c");
    // A CurseForge pack ends in its own words, whole or not.
    auto said = [&](const std::string& level, const std::string& text) {
        for (const json& p : app_.payloads("log"))
            if (p["level"] == level && p["text"] == text) return true;
        return false;
    };
    // The CurseForge path logs its own success line and not the generic import line.
    EXPECT_TRUE(said("success", "CurseForge 整合包「Cf Pack」安装完成！"));
    EXPECT_FALSE(said("success", "整合包「Cf Pack」导入完成！"));
    // The catalogue does not know project 1 or file 2. The message cites the pair as "#1/2", and
    // the instance is kept with its overrides.
    const json lacking = {{"name", "Cf Lacking"}, {"minecraft", {{"version", "1.20.1"}}},
                          {"files", {{{"projectID", 1}, {"fileID", 2}}}}};
    const fs::path partial_pack = scratch_.write("in/cf-lacking.zip", test::make_zip({{"manifest.json", lacking.dump()}}));
    auto partial = import_pack(app_.job(), root(), partial_pack.string(), std::nullopt, kOfficial);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message, "整合包已创建并解压覆盖配置，但部分模组下载未完成（1 个模组找不到可用的下载源（#1/2））");
    EXPECT_TRUE(said("warn", "整合包主体与覆盖文件已解压完成，但有部分模组需重试：1 个模组找不到可用的下载源（#1/2）"));
    EXPECT_TRUE(fs::exists(scratch_ / "root/versions/Cf Lacking/Cf Lacking.json")) << "the instance stays";

    // A "manifest.json" that names no game is not a CurseForge manifest: the pack is what its
    // other manifest says, to the import as to the drop preview.
    const fs::path mcbbs = scratch_.write(
        "in/both.zip", test::make_zip({{"manifest.json", R"({"manifestType": "other"})"},
                                       {"mcbbs.packmeta", R"({"name": "Both", "addons": [{"id": "game", "version": "1.20.1"}]})"},
                                       {"overrides/config/b.txt", "b"}}));
    // The drop preview classifies the same archive and must agree with what the import does.
    auto plan = inspect_drop(PathArgs{FsText(mcbbs.string())});
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_TRUE(std::holds_alternative<DropModpack>(*plan));
    EXPECT_EQ(std::get<DropModpack>(*plan).format, "MCBBS / HMCL 整合包");
    auto both = import_pack(app_.job(), root(), mcbbs.string(), std::nullopt, kOfficial);
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(*both, "Both");
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/Both/config/b.txt"), "b");
}

TEST_F(PackImport, AnExportedInstanceImportsAgainUnderItsOwnName) {
    // A minimal instance built on 1.20.1, with one mod, to export.
    scratch_.write("root/versions/Mine/Mine.json", json{{"id", "Mine"}, {"inheritsFrom", "1.20.1"}}.dump());
    scratch_.write("root/versions/Mine/mods/m.jar", "m");
    auto exported = export_pack(root(), "Mine");
    ASSERT_TRUE(exported) << exported.error().message;
    // The export is moved out and the original removed. Re-importing can then reuse "Mine" instead
    // of colliding into "Mine (2)".
    const fs::path moved = scratch_ / "in/Mine.quarn.zip";
    fs::create_directories(moved.parent_path());
    fs::rename(*exported, moved);
    fs::remove_all(scratch_ / "root/versions/Mine");
    auto name = import_pack(app_.job(), root(), moved.string(), std::nullopt, kOfficial);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "Mine");
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/Mine/mods/m.jar"), "m");
}

// A pack whose overrides claim far more bytes than they hold (a "zip bomb" of declared sizes):
// its manifest is real, two override entries claim 3.75 GiB each.
std::string bomb(const std::string& manifest_name, const std::string& manifest) {
    // Each override holds 4 bytes but claims 0xF0000000. Together the two claim 0x1E0000000 bytes
    // (7.5 GiB), far beyond what the archive holds.
    return test::raw_zip({{manifest_name, manifest},
                          {"overrides/config/a.bin", "tiny", false, 0xF0000000u},
                          {"overrides/config/b.bin", "tiny", false, 0xF0000000u}});
}

TEST_F(PackImport, AnArchiveOfAnyFormatThatWouldExpandTooFarIsRefusedBeforeAnythingIsInstalled) {
    // The player's own instance of the game version the packs ask for.
    scratch_.write("root/versions/1.20.1/1.20.1.json", R"({"id": "1.20.1", "mine": true})");
    const std::vector<std::pair<std::string, std::string>> packs = {
        {"cf.zip", bomb("manifest.json", json{{"name", "Bomb"}, {"minecraft", {{"version", "1.20.1"}}}}.dump())},
        {"b.mrpack", bomb("modrinth.index.json", json{{"name", "Bomb"}, {"dependencies", {{"minecraft", "1.20.1"}}}}.dump())},
        {"b.zip", bomb("mcbbs.packmeta", json{{"name", "Bomb"}, {"addons", {{{"id", "game"}, {"version", "1.20.1"}}}}}.dump())},
        {"b.quarn.zip", bomb("quarn-pack.json", json{{"name", "Bomb"}, {"game_version", "1.20.1"}}.dump())},
    };
    // The same bomb is tried in all four formats: CurseForge, Modrinth, MCBBS and the program's
    // own.
    for (const auto& [file, bytes] : packs) {
        const fs::path archive = scratch_.write("in/" + file, bytes);
        auto r = import_pack(app_.job(), root(), archive.string(), std::nullopt, kOfficial);
        ASSERT_FALSE(r) << file;
        EXPECT_NE(r.error().message.find("压缩包解压后的大小（"), std::string::npos) << file << ": " << r.error().message;
        EXPECT_NE(r.error().message.find("超出限制"), std::string::npos) << r.error().message;
        EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Bomb")) << file;
        EXPECT_FALSE(fs::exists(scratch_ / "root/versions/1.20.1/config")) << file;
    }
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/1.20.1/1.20.1.json"), R"({"id": "1.20.1", "mine": true})");
    // No file was fetched from the Mojang host for any format, so the size check runs before
    // installing the game.
    EXPECT_EQ(hosts_.mojang.file_requests(), 0u) << "nothing was installed";
}

TEST_F(PackImport, ABlankOrBadPackNameIsRefusedBeforeAnythingIsInstalled) {
    scratch_.write("root/versions/1.20.1/1.20.1.json", R"({"id": "1.20.1", "mine": true})");
    scratch_.write("root/versions/1.20.1/options.txt", "the player's");
    // The names are empty, spaces only, an ideographic space (U+3000), and a string holding a
    // right-to-left override (U+202E). None contains a quote or backslash, so the concatenated
    // JSON below parses.
    for (const std::string name : {"", "   ", "\u3000", "a\u202Eb"}) {
        const json manifest = json::parse(R"({"name": ")" + name + R"(", "minecraft": {"version": "1.20.1"}})");
        const fs::path archive = scratch_.write(
            "in/cf.zip", test::make_zip({{"manifest.json", manifest.dump()}, {"overrides/options.txt", "the pack's"}}));
        auto r = import_pack(app_.job(), root(), archive.string(), std::nullopt, kOfficial);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().message.starts_with("实例名称不合法：")) << name << r.error().message;
        // The same name is tried in the program's own format. The file is removed before each
        // round writes it again.
        const fs::path own = scratch_ / "in/own.quarn.zip";
        fs::remove(own);
        test::make_zip(own, {{"quarn-pack.json", json{{"name", manifest["name"]}, {"game_version", "1.20.1"}}.dump()}});
        auto o = import_pack(app_.job(), root(), own.string(), std::nullopt, kOfficial);
        ASSERT_FALSE(o) << name;
        EXPECT_TRUE(o.error().message.starts_with("实例名称不合法：")) << name << o.error().message;
    }
    // Neither format touched the player's 1.20.1 instance for any of the names.
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/1.20.1/1.20.1.json"), R"({"id": "1.20.1", "mine": true})");
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/1.20.1/options.txt"), "the player's");
    EXPECT_EQ(hosts_.mojang.file_requests(), 0u) << "nothing was installed";
}

TEST_F(PackImport, AnImportThatWasKilledNeverListsAndIsSweptByTheNextImport) {
    // What a killed import leaves: the instance folder with its document, still marked.
    scratch_.write("root/versions/Twin/Twin.json", json{{"id", "Twin"}, {"inheritsFrom", "1.20.1"}}.dump());
    // The ".quarn-importing" marker is what distinguishes a torn import from a finished instance.
    scratch_.write("root/versions/Twin/.quarn-importing", "");
    scratch_.write("root/versions/Twin/mods/half.jar", "half");
    // A marked folder is left out of the listing, so nothing is listed here.
    auto listed = install::list_instances(root(), std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_TRUE(listed->empty()) << "an unfinished import is not an instance";

    const fs::path own = scratch_ / "in/twin.quarn.zip";
    test::make_zip(own, {{"quarn-pack.json", json{{"name", "Twin"}, {"game_version", "1.20.1"}}.dump()},
                         {"overrides/config/c.txt", "c"}});
    // Importing the same name sweeps the marked folder and takes "Twin" itself, dropping half.jar
    // and the marker.
    auto name = import_pack(app_.job(), root(), own.string(), std::nullopt, kOfficial);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "Twin") << "the torn folder was swept, not kept beside a \"(2)\"";
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Twin/mods/half.jar"));
    EXPECT_FALSE(fs::exists(scratch_ / "root/versions/Twin/.quarn-importing"));
    EXPECT_EQ(test::read_text(scratch_ / "root/versions/Twin/config/c.txt"), "c");
    // Once the marker is gone, the folder lists as an instance.
    listed = install::list_instances(root(), std::nullopt);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, "Twin");
}

}  // namespace
}  // namespace quarn::content
