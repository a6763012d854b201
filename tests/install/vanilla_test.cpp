/*
 * Tests installing vanilla Minecraft versions: reading the version manifest, installing a version
 * document and client jar under an instance name, installing a bare parent document for loaders,
 * and writing version JSON. `FakeMojang`, rooted in a scratch folder, serves published documents
 * and counts requests by address. `RecordingApp` supplies the job and records its log payloads.
 * Most cases install into a fresh `TempDir` root and then check files on disk, `list_instances`
 * and request counts, often to show that a refusal came before any file was fetched or any folder
 * was made. One test runs an install on another thread and holds its jar download open, so delete
 * and rename can be tried against an instance that is still installing.
 */
#include "install/vanilla.hpp"

#include "util/json_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "install/commands.hpp"
#include "install/complete.hpp"
#include "support/fake_mojang.hpp"
#include "support/instances.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/host_health.hpp"

namespace quarn::install {
namespace {

constexpr DownloadSource kOfficial = DownloadSource::official;

namespace fs = std::filesystem;
using test::FakeMojang;
using test::RecordingApp;
using test::TempDir;

// `scratch` must be declared before `mojang`, whose initializer reads `scratch.path()`.
struct Vanilla : ::testing::Test {
    TempDir scratch;
    FakeMojang mojang{scratch.path()};
    RecordingApp app;
};

TEST_F(Vanilla, InstallVersionNamesTheInstance) {
    const json published = mojang.sample_version("1.20.1");
    auto manifest = get_manifest(kOfficial);
    ASSERT_TRUE(manifest) << manifest.error().message;
    const std::string doc_url = (*manifest)["versions"][0]["url"];
    EXPECT_EQ((*manifest)["versions"][0]["id"], "1.20.1");

    struct Case {
        std::optional<std::string> name;
        std::string instance;
    };
    // Missing, empty and whitespace-only names fall back to the version id. A name with spaces
    // around it is kept exactly, spaces included, as the folder and file name.
    const Case cases[] = {{std::nullopt, "1.20.1"}, {"", "1.20.1"}, {"  ", "1.20.1"}, {" My Pack ", " My Pack "}};
    for (const auto& c : cases) {
        TempDir root;
        ASSERT_TRUE(install_version(app.job(), root.path().string(), "1.20.1", doc_url, c.name, kOfficial))
            << c.instance;
        // The stored document is the published one with `id` set to the instance name, compared
        // byte for byte against the sorted two-space dump.
        json expected = published;
        expected["id"] = c.instance;
        expected["clientVersion"] = "1.20.1";  // the version stays known under any name
        EXPECT_EQ(test::read_text(root / "versions" / c.instance / (c.instance + ".json")), with_sorted_members(expected).dump(2));
        EXPECT_TRUE(fs::exists(root / "versions" / c.instance / (c.instance + ".jar"))) << c.instance;
    }
    // The first log payload is the info line naming both the version and the instance.
    EXPECT_EQ(app.payloads("log")[0], json({{"level", "info"}, {"text", "开始安装 Minecraft 1.20.1 → 「1.20.1」"}}));

    // The same name again replaces the document and keeps the instance's other files.
    TempDir root;
    // An old member that is missing afterwards shows the document is replaced rather than merged,
    // while `options.txt` survives.
    root.write("versions/Mine/Mine.json", R"({"id":"Mine","zzz":"old member"})");
    root.write("versions/Mine/options.txt", "keep");
    ASSERT_TRUE(install_version(app.job(), root.path().string(), "1.20.1", doc_url, "Mine", kOfficial));
    EXPECT_EQ(json::parse(test::read_text(root / "versions/Mine/Mine.json")).value("zzz", ""), "");
    EXPECT_EQ(test::read_text(root / "versions/Mine/options.txt"), "keep");
}

// An import that was killed leaves its folder marked and hidden; installing under its name
// takes the name over instead of filling a folder the listing never shows.
TEST_F(Vanilla, AnInstallUnderTheNameOfAKilledImportLists) {
    mojang.sample_version("1.20.1");
    TempDir root;
    // The marker file is what flags the folder as a killed import.
    root.write("versions/Pack/.quarn-importing", "");
    root.write("versions/Pack/half-copied.zip", "x");
    ASSERT_TRUE(install_version(app.job(), root.path().string(), "1.20.1", mojang.url_of("1.20.1"), "Pack", kOfficial));
    const auto listed = list_instances(root.path().string(), std::nullopt);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, "Pack");
    EXPECT_EQ((*listed)[0].game_version, "1.20.1");
    // Taking the name over removes the import's leftover file.
    EXPECT_FALSE(fs::exists(root / "versions/Pack/half-copied.zip"));
}

TEST_F(Vanilla, InstallVersionFailures) {
    mojang.sample_version("1.20.1");
    const std::string list_url = mojang.publish("list", json::array({1}));
    const std::string null_url = mojang.publish("null", nullptr);
    TempDir root;

    mojang.server().clear_log();
    // Invalid instance names are refused before the document address is used. The log check below
    // confirms that no request was sent.
    for (const char* bad : {"a/b", "x..y", ".", "a?"}) {
        auto r = install_version(app.job(), root.path().string(), "1.20.1", "https://piston-meta.mojang.com/x", bad, kOfficial);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.starts_with("实例名称不合法：")) << r.error().message;
    }
    EXPECT_TRUE(mojang.server().requests().empty());

    // No document is served at this address, so the fetch fails with an error that starts with the
    // host name, and no version folder is made.
    auto missing = install_version(app.job(), root.path().string(), "9.9", "https://piston-meta.mojang.com/v1/none.json",
                                   std::nullopt, kOfficial);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("piston-meta.mojang.com "))
        << missing.error().message;
    EXPECT_FALSE(fs::exists(root / "versions/9.9"));

    // Neither a list nor null is a version's document: nothing is stored under either.
    for (const auto& [id, url] : {std::pair{"list", list_url}, std::pair{"null", null_url}}) {
        auto r = install_version(app.job(), root.path().string(), id, url, std::nullopt, kOfficial);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message, "下载源返回的内容不是版本配置") << id;
        EXPECT_FALSE(fs::exists(root / "versions" / id)) << id;
    }

    // An address that cannot be used is refused before anything is claimed: a mistyped game
    // folder is not made.
    const fs::path mistyped = root / "mistyped";
    // An address with no scheme, `ftp:` and `file:` are all refused by scheme alone.
    for (const char* address : {"u", "ftp://piston-meta.mojang.com/v1/x.json", "file:///etc/passwd"}) {
        auto r = install_version(app.job(), mistyped.string(), "1.20.1", address, std::nullopt, kOfficial);
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error().message, "不支持的地址（只能使用 http 或 https）");
    }
    // The refusal came before the game folder was created.
    EXPECT_FALSE(fs::exists(mistyped));
}

// A document that names places the completion refuses is refused before it is stored, so no
// instance that can never start is left listed.
TEST_F(Vanilla, AHostileDocumentLeavesNoInstance) {
    const json good = mojang.sample_version("1.20.1");
    TempDir root;
    const std::string outside = (scratch / "escaped.jar").string();
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        const char* message_part;
    };
    // Each case spoils one field of a valid document. `message_part` is a substring the error must
    // contain.
    const Case cases[] = {
        {"library path with ..", [](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = "../../../e.jar"; },
         "非法路径"},
        {"absolute library path", [&](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = outside; },
         "非法路径"},
        {"maven coordinate with ..", [](json& d) { d["libraries"].push_back({{"name", "..:..:.."}}); }, "非法路径"},
        {"jar naming another folder", [](json& d) { d["jar"] = "../../escaped"; }, "版本名称不合法"},
        {"asset index id", [](json& d) { d["assetIndex"]["id"] = "../../../escaped"; }, "资源索引名称不合法"},
        {"parent naming another folder", [](json& d) { d["inheritsFrom"] = "../x"; }, "版本名称不合法"},
        {"parent that is itself", [](json& d) { d["inheritsFrom"] = "Evil"; }, "循环"},
        {"parent that is not there", [](json& d) { d["inheritsFrom"] = "ghost"; }, "读取"},
    };
    for (const auto& c : cases) {
        json doc = good;
        c.spoil(doc);
        const std::string url = mojang.publish("evil", doc);
        mojang.server().clear_log();
        auto r = install_version(app.job(), root.path().string(), "evil", url, "Evil", kOfficial);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.name << ": " << r.error().message;
        // No file was requested, so the refusal happened while checking the document, before
        // completion started.
        EXPECT_EQ(mojang.file_requests(), 0u) << c.name;
        EXPECT_FALSE(fs::exists(root / "versions/Evil/Evil.json")) << c.name;
        const auto listed = list_instances(root.path().string(), std::nullopt);
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_TRUE(listed->empty()) << c.name;
    }
    // The absolute library path outside the root was never written.
    EXPECT_FALSE(fs::exists(outside));
}

// An asset index whose names or hashes would leave their folders refuses the version before its
// document is stored, as an instance and as the parent a loader installs: nothing lists, and no
// object is fetched.
TEST_F(Vanilla, ARefusedAssetIndexLeavesNoInstance) {
    const json good = mojang.sample_version("1.20.1");
    // The first index is virtual and names an object that climbs out of its folder, while the
    // second gives a hash that does the same. Each pairs with the message the error must start
    // with.
    const std::pair<const char*, const char*> indexes[] = {
        {R"({"virtual":true,"objects":{"../../../../escaped.ogg":{"hash":"0123456789abcdef0123456789abcdef01234567"}}})",
         "资源索引中的文件名不合法"},
        {R"({"objects":{"ok.ogg":{"hash":"../../../escaped"}}})", "资源索引中的文件哈希不合法"},
    };
    for (std::size_t i = 0; i < std::size(indexes); ++i) {
        const auto& [index, message] = indexes[i];
        const std::string id = "evil-" + std::to_string(i);
        json doc = good;
        // `serve` publishes the index text at that address, and its returned JSON becomes the
        // document's `assetIndex` entry.
        doc["assetIndex"] = mojang.serve("https://piston-meta.mojang.com/v1/packages/idx/" + id + ".json", index);
        const std::string url = mojang.publish(id, doc);
        TempDir root;
        mojang.server().clear_log();
        auto r = install_version(app.job(), root.path().string(), id, url, "Evil", kOfficial);
        ASSERT_FALSE(r) << index;
        EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message;
        // The same version installed as a loader's parent is refused with the same message.
        auto parent = install_vanilla(app.job(), root.path(), id);
        ASSERT_FALSE(parent) << index;
        EXPECT_TRUE(parent.error().message.starts_with(message)) << parent.error().message;
        // No object was requested from the resources host.
        EXPECT_EQ(mojang.requests_under("https://resources.download.minecraft.net/"), 0u);
        const auto listed = list_instances(root.path().string(), std::nullopt);
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_TRUE(listed->empty()) << index << ": " << json(*listed).dump();
        EXPECT_FALSE(fs::exists(root / "versions/Evil/Evil.json"));
        EXPECT_FALSE(fs::exists(root / "versions" / id / (id + ".json")));
    }
}

TEST_F(Vanilla, InstallVanillaParent) {
    const json published = mojang.sample_version("1.20.1");
    TempDir root;

    mojang.server().clear_log();
    // "1.99" is not in the manifest, so the error names the missing id and no folder is made.
    auto absent = install_vanilla(app.job(), root.path(), "1.99");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "版本清单中找不到 1.99");
    EXPECT_FALSE(fs::exists(root / "versions/1.99"));

    auto fetched = install_vanilla(app.job(), root.path(), "1.20.1");
    ASSERT_TRUE(fetched) << fetched.error().message;
    // The returned document and the stored file both carry the published document with its members
    // sorted.
    EXPECT_EQ(*fetched, with_sorted_members(published));  // a document is read with its keys in order
    EXPECT_EQ(test::read_text(root / "versions/1.20.1/1.20.1.json"), with_sorted_members(published).dump(2));
    // The parent's document is stored, but no library, jar or asset is fetched.
    EXPECT_EQ(mojang.file_requests(), 0u) << "the parent's files are left to the loader's completion";

    // Present already (here as an instance of that name): answered from disk.
    root.write("versions/1.20.1/1.20.1.json", R"({"id":"1.20.1","mine":true})");
    // The handwritten document written just above is answered from disk as is: the extra member
    // comes back and the log stays empty.
    mojang.server().clear_log();
    auto stored = install_vanilla(app.job(), root.path(), "1.20.1");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["mine"], true);
    EXPECT_TRUE(mojang.server().requests().empty());

    // An id that climbs out of `versions` is refused.
    EXPECT_FALSE(install_vanilla(app.job(), root.path(), "../1.20.1"));
}

TEST_F(Vanilla, AnAnswerThatIsNoManifestIsRefused) {
    const std::string path = FakeMojang::local_path(std::string(FakeMojang::manifest_url));
    TempDir root;
    // Each answer is rejected by both `get_manifest` and `install_vanilla` with the same "not a
    // version manifest" message. The answers are `versions` as an object, a top-level array, an
    // error object, a list holding null, and a bare string.
    for (const char* answer : {R"({"versions":{"1.20.1":{}}})", R"([{"id":"1.20.1"}])", R"({"error":"maintenance"})",
                               R"({"versions":[{"id":"1.20.1"},null]})", R"("versions")"}) {
        mojang.server().on(path, test::FakeResponse::text(answer));
        auto manifest = get_manifest(kOfficial);
        ASSERT_FALSE(manifest) << answer;
        EXPECT_EQ(manifest.error().message, "下载源返回的内容不是版本清单") << answer;
        auto parent = install_vanilla(app.job(), root.path(), "1.20.1");
        ASSERT_FALSE(parent) << answer;
        EXPECT_EQ(parent.error().message, "下载源返回的内容不是版本清单") << answer;
    }
    // An empty list of versions is still a manifest.
    mojang.server().on(path, test::FakeResponse::text(R"({"versions":[]})"));
    // An empty array still has the manifest's shape, so it is accepted.
    EXPECT_TRUE(get_manifest(kOfficial));

    // The mirror's page or error document does not keep the list from Mojang, so a failure of
    // the mirror source has asked both.
    mojang.sample_version("1.20.1");
    // Mirror answers of an HTML page or an error object are not manifests. The mirror is asked
    // once, and the official list supplies the result.
    const std::string mirror = "/mirror/mc/game/version_manifest_v2.json";
    for (const char* answer : {"<html>维护中</html>", R"({"error":"maintenance"})"}) {
        mojang.server().on(mirror, test::FakeResponse::text(answer));
        mojang.server().clear_log();
        auto listed = get_manifest(DownloadSource::bmclapi);
        ASSERT_TRUE(listed) << answer << ": " << listed.error().message;
        EXPECT_EQ((*listed)["versions"][0]["id"], "1.20.1") << answer;
        EXPECT_EQ(mojang.server().count(mirror), 1u) << answer;
    }
}

TEST_F(Vanilla, DocumentsMustMatchTheManifestsHash) {
    const json published = mojang.sample_version("1.20.1");
    const std::string url = mojang.url_of("1.20.1");
    // The document at the manifest's address is not the one the manifest describes.
    json tampered = published;
    // Changing one member makes the served body differ from the SHA-1 the manifest records for
    // this address.
    tampered["mainClass"] = "evil.Main";
    mojang.server().on(FakeMojang::local_path(url), test::FakeResponse::json(tampered));
    TempDir root;
    auto installed = install_version(app.job(), root.path().string(), "1.20.1", url, std::nullopt, kOfficial);
    // The failure names the document, not a file.
    ASSERT_FALSE(installed);
    // The error names the host and the version document rather than a file.
    EXPECT_EQ(installed.error().message, "从 piston-meta.mojang.com 下载的版本配置与 SHA-1 校验值不符");
    auto parent = install_vanilla(app.job(), root.path(), "1.20.1");
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error().message, "从 piston-meta.mojang.com 下载的版本配置与 SHA-1 校验值不符");
    EXPECT_FALSE(fs::exists(root / "versions/1.20.1"));
    // The mismatch stops both calls before any file is fetched or any folder is made.
    EXPECT_EQ(mojang.file_requests(), 0u);

    // The right document passes.
    mojang.server().on(FakeMojang::local_path(url), test::FakeResponse::json(published));
    EXPECT_TRUE(install_version(app.job(), root.path().string(), "1.20.1", url, std::nullopt, kOfficial));
}

// An install whose document's address names its SHA-1 (as Mojang's and the mirror's do) checks
// the document by it and does not wait for the version list first.
TEST_F(Vanilla, AnInstallDoesNotWaitForTheList) {
    mojang.sample_version("1.20.1");
    TempDir root;
    ASSERT_TRUE(install_version(app.job(), root.path().string(), "1.20.1", mojang.url_of("1.20.1"), std::nullopt, kOfficial));
    // The document is checked by the SHA-1 in its own address, so the manifest is never requested.
    EXPECT_EQ(mojang.count(FakeMojang::manifest_url), 0u);
}

// A version list that keeps arriving is read whole however long it takes (here over a minute, at
// 2 KB a second): the page's from the mirror, without asking Mojang after it, and a job's from
// Mojang, whose host the job does not take for stalled.
TEST_F(Vanilla, AVersionListThatKeepsArrivingIsReadWhole) {
    using namespace std::chrono_literals;
    mojang.sample_version("1.20.1");
    auto list = get_manifest(kOfficial);
    ASSERT_TRUE(list) << list.error().message;
    (*list)["padding"] = std::string(128 * 1024, ' ');
    auto slow = test::FakeResponse::json(*list);
    slow.chunk_size = 2048;
    slow.chunk_delay = 1s;
    const std::string mirror = "/mirror/mc/game/version_manifest_v2.json";
    const std::string official = FakeMojang::local_path(std::string(FakeMojang::manifest_url));
    mojang.server().on(mirror, slow);
    mojang.server().on(official, slow);
    mojang.server().clear_log();

    Result<json> shown = fail("not done");
    // The mirror read and the job's official read run at the same time against the same slow
    // reply.
    std::thread page([&] { shown = get_manifest(DownloadSource::bmclapi); });
    auto read = read_manifest(app.job());
    page.join();
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ((*shown)["versions"][0]["id"], "1.20.1");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_NE(read->find("1.20.1"), nullptr);
    // Each route was asked exactly once: the mirror's reply was used without asking Mojang after
    // it, and the job read Mojang's list once.
    EXPECT_EQ(mojang.server().count(mirror), 1u);
    EXPECT_EQ(mojang.server().count(official), 1u);
    // The slow but steady Mojang host is not recorded as stalled for the job.
    EXPECT_FALSE(app.job().hosts().asked_last(http::place_of(std::string(FakeMojang::manifest_url))));
}

TEST_F(Vanilla, DocumentsNestedTooDeeplyAreRefused) {
    const std::string url = "https://piston-meta.mojang.com/v1/packages/deep/deep.json";
    TempDir root;
    // One body is 100000 nested arrays. The other nests 10000 arrays inside an otherwise valid
    // object. Both exceed the 256-level limit named in the error, and no version folder is left.
    for (const std::string& deep : {std::string(100000, '[') + std::string(100000, ']'),
                                    "{\"id\":\"d\",\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "}"}) {
        mojang.server().on(FakeMojang::local_path(url), test::FakeResponse::bytes(deep));
        auto r = install_version(app.job(), root.path().string(), "deep", url, std::nullopt, kOfficial);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("JSON 嵌套层数超过 256 层"), std::string::npos) << r.error().message;
        EXPECT_FALSE(fs::exists(root / "versions/deep"));
    }
    // A stored document of that kind is reported, not written or followed.
    root.write("versions/deep/deep.json", std::string(100000, '[') + std::string(100000, ']'));
    // The same depth limit holds for a document already on disk: completion reports it, and the
    // listing skips it.
    auto completed = complete_version(app.job(), test::instance_of(root.path(), "deep"));
    ASSERT_FALSE(completed);
    EXPECT_NE(completed.error().message.find("JSON 嵌套层数超过 256 层"), std::string::npos);
    EXPECT_TRUE(list_instances(root.path().string(), std::nullopt)->empty());
}

TEST_F(Vanilla, AnInstanceBeingInstalledCannotBeDeleted) {
    mojang.sample_version("1.20.1");
    const std::string jar_url = "https://piston-data.mojang.com/v1/objects/c/client.jar";
    const json jar = mojang.serve(jar_url, "client jar bytes");
    // The client jar is held back until the test has tried to delete the instance.
    std::promise<void> go;
    // The shared future is copied into the handler so the handler can block on it from the
    // server's thread.
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> asked{false};
    // The handler flags that the jar was asked for, then blocks until the test releases it,
    // holding the install in progress.
    mojang.server().on(FakeMojang::local_path(jar_url), [&, released](const test::FakeRequest&) {
        asked = true;
        released.wait();
        return test::FakeResponse::bytes("client jar bytes");
    });
    TempDir root;
    root.mkdir("versions");
    auto install = std::async(std::launch::async, [&] {
        return install_version(app.job(), root.path().string(), "1.20.1", mojang.url_of("1.20.1"), "Busy", kOfficial);
    });
    // If the jar request never arrives, the handler is released first so the worker thread can
    // finish before the test fails.
    if (!test::wait_until([&] { return asked.load(); })) {
        go.set_value();
        FAIL() << "the install never asked for the client jar: " << (install.get() ? "" : "it failed");
    }
    // Delete and rename are tried while the install is held mid-download, and both must fail.
    auto deleted = delete_instance(root.path().string(), "Busy");
    auto renamed = rename_instance(root.path().string(), "Busy", "Other");
    // Releasing the handler lets the install finish with its document and jar in place.
    go.set_value();
    ASSERT_TRUE(install.get());
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "实例「Busy」正在安装、补全或运行，请稍后再试");
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(fs::exists(root / "versions/Busy/Busy.json"));
    EXPECT_TRUE(fs::exists(root / "versions/Busy/Busy.jar"));
    // Once the install has finished, deleting the same instance succeeds.
    EXPECT_TRUE(delete_instance(root.path().string(), "Busy"));
}

TEST(VersionWriter, PrettySortedAndWhole) {
    TempDir root;
    const json doc = json::parse(R"({"z":1,"a":{"y":[],"b":{}},"m":[1,"x"]})");
    ASSERT_TRUE(write_version_json(root.path(), "v", doc));
    // Members are sorted at every depth and indented two spaces, with no trailing newline.
    EXPECT_EQ(test::read_text(root / "versions/v/v.json"),
              "{\n  \"a\": {\n    \"b\": {},\n    \"y\": []\n  },\n  \"m\": [\n    1,\n    \"x\"\n  ],\n  \"z\": 1\n}");
    std::size_t entries = 0;
    // Counting the folder's entries shows no temporary file was left beside the document.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "versions/v")) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    // ".." is refused as a version name.
    EXPECT_FALSE(write_version_json(root.path(), "..", doc));
}

}  // namespace
}  // namespace quarn::install
