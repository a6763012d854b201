// Every document the program reads from a service is checked for its kind and its length before
// it is kept or used: what a mirror answers instead (an error document with status 200, an
// answer past the kind's cap) moves on to the official host, whose answer is used; when every
// address answers so, the operation fails in the user's words and keeps nothing.
#include "game/documents.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "catalog/access.hpp"
#include "catalog/search.hpp"
#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "launch/runtime.hpp"
#include "support/fake_catalog.hpp"
#include "support/loader_hosts.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// What services answer instead of a document.
const json kErrorDocuments[] = {
    {{"code", 503}, {"message", "Service Unavailable"}}, {{"error", "not_found"}}, nullptr, json::array({1, 2, 3}),
    "maintenance", json::object(),
};

// For every kind in the table, the rule found by document_rule carries the same kind, and the
// sample passes check_document, which returns an empty optional for a document it takes. The
// rule's cap lies between 1 MiB and 16 MiB. Each of the six error documents is refused with a
// message that starts with the shared prefix and contains the rule's name, so the user is told
// which document was wrong.
TEST(DocumentKinds, EachKindTakesItsOwnShapeAndNoErrorDocument) {
    // loader_versions and modrinth_versions take an empty array, yet the list [1, 2, 3] among the
    // error documents must be refused for them. So being an array is not enough: the entries are
    // checked too, and an empty list passes because it has no entries to fail.
    const std::pair<DocumentKind, json> kinds[] = {
        {DocumentKind::version_manifest, {{"versions", {{{"id", "1.20.1"}, {"url", "u"}}}}}},
        {DocumentKind::version, {{"id", "1.20.1"}, {"mainClass", "M"}, {"libraries", json::array()}}},
        {DocumentKind::loader_profile, {{"id", "f"}, {"inheritsFrom", "1.20.1"}}},
        {DocumentKind::loader_versions, json::array({{{"loader", {{"version", "0.15.11"}}}}})},
        {DocumentKind::loader_versions, json::array()},
        {DocumentKind::runtime_index, {{"linux", {{"java-runtime-gamma", json::array()}}}, {"gamecore", json::object()}}},
        {DocumentKind::runtime_manifest, {{"files", json::object()}}},
        {DocumentKind::asset_index, {{"objects", json::object()}}},
        {DocumentKind::modrinth_search, {{"hits", json::array()}, {"total_hits", 0}}},
        {DocumentKind::modrinth_project, {{"id", "AANobbMI"}, {"slug", "sodium"}}},
        {DocumentKind::modrinth_versions, json::array()},
        {DocumentKind::curseforge_search, {{"data", json::array()}, {"pagination", json::object()}}},
        {DocumentKind::curseforge_files, {{"data", json::array()}}},
        {DocumentKind::curseforge_project, {{"data", {{"id", 1}}}}},
        {DocumentKind::curseforge_file, {{"data", {{"id", 2}}}}},
    };
    for (const auto& [kind, good] : kinds) {
        const DocumentRule& rule = document_rule(kind);
        EXPECT_EQ(rule.kind, kind);
        EXPECT_EQ(check_document(kind, good), std::nullopt) << rule.name << ": " << good.dump();
        // 1 << 20 is 1,048,576 bytes and 16 << 20 is 16,777,216 bytes.
        EXPECT_GE(rule.max_bytes, std::size_t{1} << 20) << rule.name;
        EXPECT_LE(rule.max_bytes, std::size_t{16} << 20) << rule.name;
        for (const json& wrong : kErrorDocuments) {
            // An engaged optional means the document was refused; its message is what the user
            // would see.
            const auto refused = check_document(kind, wrong);
            ASSERT_TRUE(refused) << rule.name << ": " << wrong.dump();
            EXPECT_TRUE(refused->message.starts_with("下载源返回的内容不是")) << refused->message;
            EXPECT_NE(refused->message.find(rule.name), std::string::npos) << refused->message;
        }
    }
    // A version's document names its class or the version it takes one from, and what the
    // completion reads of it has its type.
    for (const json& wrong : {json{{"libraries", json::array()}}, json{{"mainClass", "M"}, {"libraries", {{"a", 1}}}},
                              json{{"mainClass", "M"}, {"assetIndex", "legacy"}}, json{{"mainClass", 5}}})
        EXPECT_TRUE(check_document(DocumentKind::version, wrong)) << wrong.dump();
    // The entry under the platform key holds a number where the good index holds an array, so the
    // index is refused. The whole message is pinned here: the prefix followed by this kind's name.
    EXPECT_EQ(check_document(DocumentKind::runtime_index, json::object({{"linux", {{"c", 1}}}}))->message,
              "下载源返回的内容不是 Java 运行时列表");
    // Catalogue answers of another kind that a lax look would take: an object of an object as the
    // index of Java runtimes, a version's document as a Modrinth project.
    EXPECT_TRUE(check_document(DocumentKind::runtime_index, json{{"data", json::object()}}));
    // Unlike the good index, this one keeps an array under its inner key and is still refused, so
    // the shape alone does not decide.
    EXPECT_TRUE(check_document(DocumentKind::runtime_index, json{{"data", {{"c", json::array()}}}}));
    EXPECT_TRUE(check_document(DocumentKind::modrinth_project, json{{"id", "1.20.1"}, {"mainClass", "M"}}));
}

// The loader hosts, Mojang and the catalogues on one loopback server.
struct Documents : ::testing::Test {
    // The hosts must be declared before the catalogue, because the catalogue is built on
    // hosts.server and members are constructed in declaration order.
    test::LoaderHosts hosts;
    test::FakeCatalog catalog{hosts.server};
    test::ScopedEnv env;

    // Reads the endpoint map that QUARN_ENDPOINTS names and lays each catalogue origin over it.
    // Where an origin is already present, its base is overwritten. The merged map is written to
    // the scratch folder and QUARN_ENDPOINTS is pointed at that file, so the Mojang, loader and
    // catalogue addresses all resolve to routes of the one server.
    Documents() {
        json map = json::parse(test::read_text(std::getenv("QUARN_ENDPOINTS")));
        for (const auto& [origin, base] : catalog.endpoint_map()) map[origin] = base;
        env.set("QUARN_ENDPOINTS", hosts.scratch.write("all-endpoints.json", map.dump()).string());
    }
};

// One kind of document as an operation of the program reads it: where the mirror and the
// official host serve it (the official path empty where there is only the mirror), the good
// answer, the operation (its outcome in a few words, the same whichever address answered), and
// whether it kept anything under the game folder.
struct Row {
    // Shown by SCOPED_TRACE, so a failure names the row.
    const char* name;
    // Chooses the rule whose cap past_the_cap exceeds.
    DocumentKind kind;
    // Paths registered on the loopback server. An empty official path means reset serves the good
    // answer at the mirror and the test skips the fallback check.
    std::string mirror, official;
    // What reset serves wherever the row's document is expected to be found.
    json good;
    // Runs the operation inside a fresh game folder and returns a short text. That text must not
    // depend on the folder's own path, so it can be compared between runs.
    std::function<Result<std::string>(Job&, const fs::path& root)> run;
    // Rows whose operation writes nothing under the folder keep this default, which always reports
    // false.
    std::function<bool(const fs::path& root)> kept = [](const fs::path&) { return false; };
};

// The good answer made longer than its kind may weigh, with blanks: still the same JSON.
std::string past_the_cap(const json& good, DocumentKind kind) {
    std::string text = good.dump();
    text.resize(document_rule(kind).max_bytes + 1, ' ');
    return text;
}

// Each row runs first with the routes as reset sets them, to get the usual outcome. Then four
// wrong answers are tried: once at the mirror alone, where the official host must be used, and
// once at every address, where the operation must fail and keep nothing.
TEST_F(Documents, AnAnswerThatIsNotItsKindOrPastItsCapMovesOnAndIsNeverKept) {
    auto& mojang = hosts.mojang;
    auto& server = hosts.server;
    // Gives the fake Mojang host a 1.20.1; the Fabric profile below names that id in inheritsFrom.
    mojang.sample_version("1.20.1");

    // A version's document at an address that names no SHA-1 (nor does the manifest).
    const json version = mojang.sample_version("base", [](json& d) { d["id"] = "1.20.1"; });
    const std::string version_url = "https://piston-meta.mojang.com/v1/x/1.20.1.json";

    // A version whose asset index states no size and no SHA-1.
    const std::string object = "an asset", object_hash = sha1_hex(object);
    mojang.serve("https://resources.download.minecraft.net/" + object_hash.substr(0, 2) + "/" + object_hash, object);
    const json index = {{"objects", {{"a.ogg", {{"hash", object_hash}, {"size", object.size()}}}}}};
    mojang.sample_version("indexed", [&](json& d) {
        // The asset index entry carries only an id and a url. With no size or SHA-1 to check the
        // download against, only the kind and the cap can catch a bad answer.
        d["assetIndex"] = {{"id", "rowidx"}, {"url", "https://piston-meta.mojang.com/v1/packages/rowidx/rowidx.json"}};
    });

    // A Fabric profile whose library is on the loader's Maven repository.
    const std::string jar_path = "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    // The loader jar is served under /fabric-maven/ so that the profile's library URL,
    // fabric_maven plus the Maven path, can be fetched.
    server.on("/fabric-maven/" + jar_path, FakeResponse::bytes("loader jar"));
    const json profile = {{"id", "fabric-loader-0.15.11-1.20.1"},
                          {"inheritsFrom", "1.20.1"},
                          {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                          {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.15.11"},
                                          {"url", std::string(endpoints::fabric_maven) + "/"}}}}};

    // A Java runtime whose one file is on Mojang's data host.
    const std::string java = "#!/bin/sh\necho 'openjdk version \"17.0.9\" 2024-04-16' >&2\n";
    // The runtime's only file is a shell script that prints a line in java -version form to
    // stderr, reporting version 17 to match the 17 asked for in install_runtime. It is executable,
    // and its raw download is whatever mojang.serve returns for that body.
    const json java_file = {{"type", "file"},
                            {"executable", true},
                            {"downloads", {{"raw", mojang.serve("https://piston-data.mojang.com/v1/objects/rt/java", java)}}}};
    // A directory entry for bin and the file bin/java; the kept check looks for that file.
    const json runtime_manifest = {{"files", {{"bin", {{"type", "directory"}}}, {"bin/java", java_file}}}};
    // Keyed by the running OS's runtime platform name, so the lookup succeeds on whichever system
    // runs the test.
    const json runtime_index = {
        {launch::runtime_platform(platform::current_os()),
         {{"java-runtime-gamma", {{{"manifest", {{"url", "https://piston-meta.mojang.com/v1/packages/rt/manifest.json"}}}}}}}},
        {"gamecore", json::object()}};
    // Strips the mojang_meta prefix from the runtime index address, leaving the path to mount
    // under /bmcl and /meta. This requires java_runtime_index to begin with mojang_meta.
    const std::string runtime_index_path(endpoints::java_runtime_index.substr(endpoints::mojang_meta.size()));

    // Reads mainClass from versions/<id>/<id>.json, or "none" when the key is absent.
    const auto main_class = [](const fs::path& root, const std::string& id) {
        return json::parse(test::read_text(root / "versions" / id / (id + ".json"))).value("mainClass", std::string("none"));
    };
    // Shared by both runtime rows: the index and the runtime's manifest are both read on the way
    // to one install.
    const auto install_runtime = [](Job& job, const fs::path& root) -> Result<std::string> {
        // A copy of the job switched to the mirror source, so the mirror is asked before the
        // official host.
        Job mirror_first = job.with_source(DownloadSource::bmclapi);
        const std::string path = QUARN_TRY(launch::download_java_runtime(mirror_first, root, "java-runtime-gamma", 17));
        // Made relative to the root so the text matches between runs in different temporary
        // folders.
        return fs::relative(path, root).string();
    };
    const auto runtime_kept = [](const fs::path& root) { return fs::exists(root / "runtime/java-runtime-gamma/bin/java"); };
    const catalog::MarketSearchReq search{.platform = "modrinth", .query = "sodium", .project_type = "mod", .sort = "downloads"};
    // Formats a search result as the total and each hit's title, for example "1 hit: Sodium".
    const auto hits = [](const catalog::MarketSearchRes& found) {
        std::string out = std::to_string(found.total_hits) + " hit";
        for (const auto& hit : found.hits) out += ": " + hit.title;
        return out;
    };

    // Fetched from the official source as the hosts serve it now, before reset installs the
    // table's routes; the version-list row then serves exactly this list.
    const auto list = install::get_manifest(DownloadSource::official);
    ASSERT_TRUE(list) << list.error().message;
    const std::vector<Row> rows = {
        {"the version list", DocumentKind::version_manifest, "/bmcl/mc/game/version_manifest_v2.json",
         "/meta/mc/game/version_manifest_v2.json", *list,
         [](Job&, const fs::path&) -> Result<std::string> {
             // Counts the entries under "versions", or gives 0 when the list is not an object.
             const json list = QUARN_TRY(install::get_manifest(DownloadSource::bmclapi));
             return std::to_string(list.is_object() ? list.value("versions", json::array()).size() : 0) + " versions";
         }},
        {"a version's document", DocumentKind::version, "/bmcl/v1/x/1.20.1.json", "/meta/v1/x/1.20.1.json", version,
         [&](Job& job, const fs::path& root) -> Result<std::string> {
             // Installs 1.20.1 under the name "Ver" from the mirror first. The text names the
             // stored main class and whether the client jar arrived.
             QUARN_TRY(install::install_version(job, {root.string()}, "1.20.1", version_url, FsText{"Ver"}, DownloadSource::bmclapi));
             return main_class(root, "Ver") + (fs::exists(root / "versions/Ver/Ver.jar") ? " with its jar" : "");
         },
         [](const fs::path& root) { return fs::exists(root / "versions/Ver"); }},
        {"a loader's profile", DocumentKind::loader_profile, "/bmcl/fabric-meta/v2/versions/loader/1.20.1/0.15.11/profile/json",
         "/fabric/v2/versions/loader/1.20.1/0.15.11/profile/json", profile,
         [&](Job& job, const fs::path& root) -> Result<std::string> {
             // Installs Fabric 0.15.11 on 1.20.1 as "Fab". The text then adds each listed
             // instance's id and loader, so a fallback that stored a different profile would show
             // up.
             QUARN_TRY(install::install_loader(job, {root.string()}, "fabric", "1.20.1", "0.15.11", FsText{"Fab"},
                                               DownloadSource::bmclapi));
             std::string out = main_class(root, "Fab");
             for (const auto& i : QUARN_TRY(install::list_instances({root.string()}, std::nullopt))) out += "; " + i.id + " " + i.loader;
             return out;
         },
         [](const fs::path& root) { return fs::exists(root / "versions/Fab"); }},
        {"a loader's versions", DocumentKind::loader_versions, "/bmcl/fabric-meta/v2/versions/loader/1.20.1",
         "/fabric/v2/versions/loader/1.20.1",
         json::array({{{"loader", {{"version", "0.15.11"}}}}, {{"loader", {{"version", "0.15.10"}}}}}),
         [](Job&, const fs::path&) -> Result<std::string> {
             std::string out;
             // Each version followed by a space, in the order returned.
             for (const auto& v : QUARN_TRY(install::loader_versions("fabric", "1.20.1", DownloadSource::bmclapi))) out += v + " ";
             return out;
         }},
        {"the index of Java runtimes", DocumentKind::runtime_index, "/bmcl" + runtime_index_path, "/meta" + runtime_index_path,
         runtime_index, install_runtime, runtime_kept},
        {"a Java runtime's files", DocumentKind::runtime_manifest, "/bmcl/v1/packages/rt/manifest.json",
         "/meta/v1/packages/rt/manifest.json", runtime_manifest, install_runtime, runtime_kept},
        {"an asset index", DocumentKind::asset_index, "/bmcl/v1/packages/rowidx/rowidx.json", "/meta/v1/packages/rowidx/rowidx.json",
         index,
         [&](Job& job, const fs::path& root) -> Result<std::string> {
             // Installs the "indexed" version as "Idx" and returns the stored index text, plus a
             // note when the object arrived. For this row either the stored index or the version
             // folder counts as kept.
             QUARN_TRY(install::install_version(job, {root.string()}, "indexed", mojang.url_of("indexed"), FsText{"Idx"},
                                                DownloadSource::bmclapi));
             return test::read_text(root / "assets/indexes/rowidx.json") +
                    (fs::exists(root / "assets/objects" / object_hash.substr(0, 2) / object_hash) ? " with its object" : "");
         },
         [](const fs::path& root) { return fs::exists(root / "assets/indexes/rowidx.json") || fs::exists(root / "versions/Idx"); }},
        {"a Modrinth search", DocumentKind::modrinth_search, "/mirror/modrinth/v2/search", "/modrinth/v2/search",
         {{"hits", {{{"project_id", "AANobbMI"}, {"title", "Sodium"}, {"slug", "sodium"}}}}, {"total_hits", 1}},
         [&](Job&, const fs::path&) -> Result<std::string> { return hits(QUARN_TRY(catalog::market_search(search))); }},
        {"a Modrinth project", DocumentKind::modrinth_project, "/mirror/modrinth/v2/project/AANobbMI",
         "/modrinth/v2/project/AANobbMI", {{"id", "AANobbMI"}, {"slug", "sodium"}, {"game_versions", {"1.20.1"}}},
         [](Job&, const fs::path&) -> Result<std::string> {
             // The Modrinth document in compact form, so any difference between the two answers
             // shows in the text.
             return compact_json(QUARN_TRY(catalog::modrinth_get("/project/AANobbMI", DocumentKind::modrinth_project)));
         }},
        {"a Modrinth project's versions", DocumentKind::modrinth_versions, "/mirror/modrinth/v2/project/AANobbMI/version",
         "/modrinth/v2/project/AANobbMI/version", json::array({{{"id", "v1"}}}),
         [](Job&, const fs::path&) -> Result<std::string> {
             return compact_json(QUARN_TRY(catalog::modrinth_get("/project/AANobbMI/version", DocumentKind::modrinth_versions)));
         }},
        // CurseForge is reached through the mirror alone.
        {"a CurseForge search", DocumentKind::curseforge_search, "/mirror/curseforge/v1/mods/search", "",
         {{"data", {{{"id", 100}, {"name", "Jei"}}}}, {"pagination", {{"totalCount", 1}}}},
         [&](Job&, const fs::path&) -> Result<std::string> {
             // A copy of the Modrinth request switched to CurseForge, with the same query, type
             // and sort.
             catalog::MarketSearchReq cf = search;
             cf.platform = "curseforge";
             return hits(QUARN_TRY(catalog::market_search(cf)));
         }},
        {"a CurseForge project's files", DocumentKind::curseforge_files, "/mirror/curseforge/v1/mods/7/files", "",
         {{"data", json::array()}},
         [](Job&, const fs::path&) -> Result<std::string> {
             return compact_json(QUARN_TRY(catalog::curseforge_get("/mods/7/files", DocumentKind::curseforge_files)));
         }},
        {"a CurseForge project", DocumentKind::curseforge_project, "/mirror/curseforge/v1/mods/7", "", {{"data", {{"id", 7}}}},
         [](Job&, const fs::path&) -> Result<std::string> {
             return compact_json(QUARN_TRY(catalog::curseforge_get("/mods/7", DocumentKind::curseforge_project)));
         }},
        {"a CurseForge file", DocumentKind::curseforge_file, "/mirror/curseforge/v1/mods/7/files/8", "", {{"data", {{"id", 8}}}},
         [](Job&, const fs::path&) -> Result<std::string> {
             return compact_json(QUARN_TRY(catalog::curseforge_get("/mods/7/files/8", DocumentKind::curseforge_file)));
         }},
    };

    // Every route of the table as it should be: the mirror holds none of the documents (but the
    // CurseForge answers, which it alone serves), the official hosts serve theirs.
    const auto reset = [&] {
        for (const auto& r : rows) {
            // Rows with an official path get a 404 at the mirror, so even their usual run moves on
            // to the official host. Rows without one are served the good answer at the mirror.
            server.on(r.mirror, r.official.empty() ? FakeResponse::json(r.good) : FakeResponse::with_status(404));
            if (!r.official.empty()) server.on(r.official, FakeResponse::json(r.good));
        }
    };
    // The result together with whether anything was kept, read back before the folder goes away.
    struct Outcome {
        Result<std::string> result;
        bool kept = false;
    };
    // A fresh temporary root and recording app for each call, so nothing stored or recorded by one
    // run can let a later run pass.
    const auto run = [](const Row& row) {
        test::TempDir root;
        test::RecordingApp app;
        Outcome out{row.run(app.job(), root.path())};
        // Checked inside run, while the TempDir still exists.
        out.kept = row.kept(root.path());
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        // The baseline text that a run which moved on must reproduce.
        const auto usual = run(row).result;
        ASSERT_TRUE(usual) << usual.error().message;
        // Three of the error documents as JSON with status 200, and one good answer padded past
        // the cap and sent as text.
        const struct {
            const char* what;
            FakeResponse answer;
        } answers[] = {
            {"an error document", FakeResponse::json(kErrorDocuments[0])},
            {"a list", FakeResponse::json(kErrorDocuments[3])},
            {"another error document", FakeResponse::json(kErrorDocuments[1])},
            {"an answer past the cap", FakeResponse::text(past_the_cap(row.good, row.kind))},
        };
        for (const auto& [what, answer] : answers) {
            SCOPED_TRACE(what);
            // The mirror answers so: the official host's answer is used, each asked once.
            if (!row.official.empty()) {
                // Restores every route before placing the wrong answer, so changes from earlier
                // answers or rows do not carry over.
                reset();
                server.on(row.mirror, answer);
                // Clears the request log so the counts below cover only this run.
                server.clear_log();
                const auto moved_on = run(row).result;
                EXPECT_TRUE(moved_on) << moved_on.error().message;
                if (moved_on) {
                    EXPECT_EQ(*moved_on, *usual);
                }
                // Exactly one request each: the mirror's refused answer is not retried, and the
                // official answer is not fetched twice.
                EXPECT_EQ(server.count(row.mirror), 1u);
                EXPECT_EQ(server.count(row.official), 1u);
            }
            // Every address answers so: the operation fails, says what came in the user's words,
            // and keeps nothing.
            reset();
            server.on(row.mirror, answer);
            if (!row.official.empty()) server.on(row.official, answer);
            // Every address now answers wrongly. Kept is read even when the operation fails, so
            // partial writes are caught.
            const auto [refused, kept] = run(row);
            EXPECT_FALSE(kept);
            // An operation that took the wrong answer is reported with its text, and the loop
            // moves on to the next answer.
            if (refused) {
                ADD_FAILURE() << "taken: " << *refused;
                continue;
            }
            const std::string& message = refused.error().message;
            // The message shows either the kind-mismatch wording or the over-cap wording.
            EXPECT_TRUE(message.find("的内容不是") != std::string::npos || message.find("超过") != std::string::npos) << message;
            // None of the English words from the error documents may reach the user's message.
            for (const char* english : {"Service", "error", "code", "503"}) EXPECT_EQ(message.find(english), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace quarn
