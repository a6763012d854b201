// The mod update check against Modrinth's version_files lookups, and the upgrade.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "content/commands.hpp"
#include "content/mod_updates.hpp"
#include "install/instance_handle.hpp"
#include "support/fake_catalog.hpp"
#include "support/env.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

// The archive holds only a fabric.mod.json with the given id and version, so equal arguments give
// equal bytes and equal SHA-1 sums; a local jar built here therefore matches the catalogue file
// built from the same arguments.
std::string jar_of(const std::string& id, const std::string& version) {
    return test::make_zip({{"fabric.mod.json", json{{"id", id}, {"version", version}}.dump()}});
}

// A project with an old and a new version (newest first), each one jar.
void project(test::FakeCatalog& cat, const std::string& id, std::vector<std::string> loaders = {"fabric"}) {
    // The file bytes come from jar_of, so a local alpha-1.0.jar made by jar_of("alpha", "1.0")
    // hashes to the catalogue's "-1" version and the check can recognise it.
    cat.mr_project(id, {},
                   {{.id = id + "-2", .game_versions = {"1.20.1"}, .loaders = loaders,
                     .files = {{id + "-2.0.jar", jar_of(id, "2.0")}}, .number = "2.0"},
                    {.id = id + "-1", .game_versions = {"1.20.1"}, .loaders = loaders,
                     .files = {{id + "-1.0.jar", jar_of(id, "1.0")}}, .number = "1.0"}});
}

// The naming callback's result shows up in mod_name, e.g. "Mod alpha-1.0.jar", which lets a test
// tell it apart from the file-name fallback.
std::string name_from_id(const fs::path& jar) { return "Mod " + jar.filename().string(); }

// Each test gets its own temporary folder, fake catalogue and recording app; the mods folder is
// not created until something is written into it.
class ModUpdates : public ::testing::Test {
protected:
    // A fatal assertion inside a void helper returns only from the helper, so the test goes on
    // after a failed write.
    void put(const std::string& name, const std::string& bytes) { ASSERT_TRUE(write_file_atomic(mods_ / name, bytes)); }
    // The loader defaults to "Fabric" with a capital letter, and the request body is expected to
    // carry it lower-cased.
    Result<std::vector<ModUpdateInfo>> check(std::string loader = "Fabric") {
        return check_updates_in(mods_, "1.20.1", loader, &name_from_id);
    }
    std::vector<std::string> files() const { return test::entry_names(mods_); }

    test::TempDir dir_;
    // This depends on dir_ being declared, and so constructed, before mods_.
    fs::path mods_ = dir_ / "game/mods";
    test::FakeCatalog cat_;
    test::RecordingApp app_;
};

// Of the seven entries, only four are hashed and sent: alpha, beta (disabled), gamma and unknown;
// gamma is already at 2.0 and unknown gets no answer, so two offers remain.
TEST_F(ModUpdates, OffersNewerFilesKeepsDisabledModsDisabledAndUpgrades) {
    project(cat_, "alpha");
    project(cat_, "beta");
    project(cat_, "gamma");
    put("alpha-1.0.jar", jar_of("alpha", "1.0"));
    put("beta-1.0.jar.disabled", jar_of("beta", "1.0"));
    put("gamma-2.0.jar", jar_of("gamma", "2.0"));       // already the newest
    put("unknown.jar", jar_of("unknown", "1"));         // Modrinth does not know it
    put("alpha-copy.JAR", jar_of("alpha", "1.0"));      // upper-case extension: not a mod file
    fs::create_directories(mods_ / "folder.jar");       // cannot be hashed
    put("notes.txt", "x");

    auto found = check();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 2u);
    // The order of the offers is not asserted, so they are sorted by old file name:
    // "alpha-1.0.jar" comes before "beta-1.0.jar.disabled".
    std::sort(found->begin(), found->end(), [](auto& a, auto& b) { return a.old_file < b.old_file; });
    const ModUpdateInfo& alpha = (*found)[0];
    EXPECT_EQ(alpha.old_file, "alpha-1.0.jar");
    EXPECT_EQ(alpha.mod_name, "Mod alpha-1.0.jar");
    EXPECT_EQ(alpha.old_version, "1.0");
    EXPECT_EQ(alpha.new_version, "2.0");
    EXPECT_EQ(alpha.new_file, "alpha-2.0.jar");
    // The path after the origin, data/alpha/versions/alpha-2/alpha-2.0.jar, stays as it is; only
    // the host is swapped.
    EXPECT_EQ(alpha.download_url, "https://mod.mcimirror.top/data/alpha/versions/alpha-2/alpha-2.0.jar")
        << "the CDN's origin is replaced by the mirror's";
    // The expected SHA-1 and size are those of the catalogue's 2.0 file, not of the local 1.0 jar.
    EXPECT_EQ(alpha.sha1, sha1_hex(jar_of("alpha", "2.0")));
    EXPECT_EQ(alpha.size, jar_of("alpha", "2.0").size());
    EXPECT_EQ((*found)[1].old_file, "beta-1.0.jar.disabled");
    // The .disabled suffix of the old file carries over to the new file name, so the mod stays
    // disabled after the upgrade.
    EXPECT_EQ((*found)[1].new_file, "beta-2.0.jar.disabled");

    // One batch per lookup, the loader lower-cased; the mirror answered, so the official API was not asked.
    const auto sent = cat_.server().requests();
    // The update lookup is picked out from all recorded requests by its path on the mirror.
    const auto update = std::find_if(sent.begin(), sent.end(),
                                     [](auto& r) { return r.path == "/mirror/modrinth/v2/version_files/update"; });
    ASSERT_NE(update, sent.end());
    const json body = json::parse(update->body);
    EXPECT_EQ(body["loaders"], json::array({"fabric"}));
    EXPECT_EQ(body["game_versions"], json::array({"1.20.1"}));
    EXPECT_EQ(body["algorithm"], "sha1");
    // Four hashes: the upper-case .JAR, the folder and the .txt file are all left out of the
    // batch.
    EXPECT_EQ(body["hashes"].size(), 4u);
    // The official API's prefix saw no traffic because the mirror answered both lookups.
    EXPECT_TRUE(cat_.requests_under("/modrinth/").empty());

    auto n = apply_updates_in(app_.job(), mods_, *found);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 2u);
    // Only the two upgraded old files are gone; every other entry, including the unhashable
    // folder, is left alone.
    EXPECT_EQ(files(), (std::vector<std::string>{"alpha-2.0.jar", "alpha-copy.JAR", "beta-2.0.jar.disabled",
                                                 "folder.jar", "gamma-2.0.jar", "notes.txt", "unknown.jar"}));
    EXPECT_EQ(*read_file(mods_ / "alpha-2.0.jar"), jar_of("alpha", "2.0"));
    // The first log line is built from the record's mod_name and new_version.
    EXPECT_EQ(app_.payloads("log").front()["text"], "正在升级 Mod alpha-1.0.jar → 2.0…");

    // The new files now hash to the newest versions, so a second check offers nothing.
    auto again = check();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty()) << "nothing is offered twice";
}

TEST_F(ModUpdates, AFailingMirrorFallsBackToTheOfficialServiceAndOfflineIsAnError) {
    project(cat_, "alpha");
    put("alpha-1.0.jar", jar_of("alpha", "1.0"));
    cat_.set_mirror_down(true);
    auto found = check();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].old_version, "1.0") << "the official current-version lookup was used";
    EXPECT_EQ(cat_.requests_under("/modrinth/v2/version_files").size(), 2u);

    // The upgrade's mirror address fails too: the CDN's address is tried next.
    auto n = apply_updates_in(app_.job(), mods_, *found);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_TRUE(fs::exists(mods_ / "alpha-2.0.jar"));

    // No service reachable: an error, never an empty "all up to date".
    cat_.server().on("/modrinth/v2/version_files", test::FakeResponse::dropped());
    cat_.server().on("/modrinth/v2/version_files/update", test::FakeResponse::dropped());
    auto offline = check();
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().message.starts_with("无法向 Modrinth 查询模组更新：")) << offline.error().message;
    EXPECT_EQ(offline.error().kind, ErrorKind::network);

    // Only the newest-version lookup counts: its error status is a failure as well.
    cat_.server().on("/modrinth/v2/version_files/update", test::FakeResponse::with_status(503));
    EXPECT_FALSE(check());
}

// A missing mods folder counts as having no mods, not as an error.
TEST_F(ModUpdates, NoJarsAskNothing) {
    auto missing = check();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    put("readme.txt", "x");
    auto none = check();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Neither case sent a request, so an empty hash batch never reaches the network.
    EXPECT_TRUE(cat_.server().requests().empty());

    // An empty upgrade list on a missing folder creates the folder and reports zero upgrades.
    auto n = apply_updates_in(app_.job(), dir_ / "other/mods", {});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(fs::is_directory(dir_ / "other/mods"));
}

TEST_F(ModUpdates, ParallelScanHashesEveryJarInListingOrder) {
    // Every file has a different size, e.g. i = 3 gives 100000 + 3·997 = 102991 bytes of 'd', so
    // no two share a hash.
    for (int i = 0; i < 40; ++i) put("m" + std::to_string(i) + ".jar", std::string(100'000 + i * 997, char('a' + i % 26)));
    // A null naming callback makes mod_name fall back to the file name; one worker against six
    // shows that the parallel scan keeps the single-threaded order.
    const auto one = scan_mods_for_update(mods_, nullptr, 1);
    const auto many = scan_mods_for_update(mods_, nullptr, 6);
    ASSERT_EQ(one.size(), 40u);
    ASSERT_EQ(many.size(), 40u);
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(many[i].file_name, one[i].file_name);
        EXPECT_EQ(many[i].sha1, *file_sha1_hex(mods_ / one[i].file_name));
        EXPECT_EQ(many[i].mod_name, one[i].file_name) << "no metadata: the file name, extension included";
    }
}

// version_number is added only when given, so a test can leave it out of a reply.
json version(std::string id, json files, std::optional<std::string> number = std::nullopt) {
    json v = {{"id", std::move(id)}, {"files", std::move(files)}};
    if (number) v["version_number"] = *number;
    return v;
}
// Every file points at the official CDN host with a fixed "ab" hash; size is json so a case can
// pass -1 or 1.5.
json file(std::string name, bool primary = false, json size = 10) {
    return {{"filename", name}, {"url", "https://cdn.modrinth.com/data/p/" + name}, {"primary", primary},
            {"size", size}, {"hashes", {{"sha1", "ab"}}}};
}

// The jar is disabled and hashes to "h"; each reply maps that hash to a version object.
TEST(MatchUpdate, WhatIsOfferedForOneJar) {
    const ScannedMod mod{"a-1.jar.disabled", "A", "h"};
    const json old_v = {{"h", version("v1", json::array({file("a-1.jar")}), "1")}};
    struct Case {
        const char* what;
        json current, newest;
        // An empty new_file means the case expects no offer; otherwise old_version and size are
        // checked too.
        std::optional<std::string> new_file;  // none: not offered
        std::string old_version = "1";
        std::optional<std::uint64_t> size = 10;
    };
    // A primary file is preferred and the first file is used when none is primary; an empty
    // current reply gives the fallback old version, and a negative or fractional size gives no
    // size but still an offer.
    const std::vector<Case> cases = {
        {"newer id", old_v, {{"h", version("v2", json::array({file("x.jar"), file("a-2.jar", true)}), "2")}},
         "a-2.jar.disabled"},
        {"no primary: the first file", old_v, {{"h", version("v2", json::array({file("b.jar"), file("c.jar")}))}},
         "b.jar.disabled"},
        {"no current entry", json::object(), {{"h", version("v2", json::array({file("a-2.jar")}))}},
         "a-2.jar.disabled", "旧版"},
        {"negative size", old_v, {{"h", version("v2", json::array({file("a-2.jar", true, -1)}))}},
         "a-2.jar.disabled", "1", std::nullopt},
        {"fractional size", old_v, {{"h", version("v2", json::array({file("a-2.jar", true, 1.5)}))}},
         "a-2.jar.disabled", "1", std::nullopt},
        {"same id", old_v, {{"h", version("v1", json::array({file("a-2.jar")}))}}, std::nullopt},
        {"same file name", old_v, {{"h", version("v2", json::array({file("a-1.jar")}))}}, std::nullopt},
        {"no files", old_v, {{"h", version("v2", json::array())}}, std::nullopt},
        {"unknown to the service", old_v, json::object(), std::nullopt},
        {"reply not an object", old_v, json::array(), std::nullopt},
        {"name leaving the folder", old_v, {{"h", version("v2", json::array({file("../evil.jar")}))}}, std::nullopt},
        {"name with a slash", old_v, {{"h", version("v2", json::array({file("sub/evil.jar")}))}}, std::nullopt},
        {"name read backwards", old_v, {{"h", version("v2", json::array({file("bidi\u202e-2.jar")}))}}, std::nullopt},
        {"name with a hidden character", old_v, {{"h", version("v2", json::array({file("a\u2060-2.jar")}))}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = match_update(mod, c.current, c.newest);
        // Whether an offer was made must agree with the case before its fields are compared.
        ASSERT_EQ(got.has_value(), c.new_file.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->new_file, *c.new_file) << c.what;
        EXPECT_EQ(got->old_version, c.old_version) << c.what;
        EXPECT_EQ(got->size, c.size) << c.what;
        // Even though file() gives CDN URLs, every offer's URL is rewritten to the mirror's data
        // path.
        EXPECT_TRUE(got->download_url.starts_with("https://mod.mcimirror.top/data/")) << c.what;
    }
}

// What the check offers and the upgrade logs is shown: a jar's name and the catalogue's version
// numbers carry no control or direction characters, nor do the names the page sends back.
TEST_F(ModUpdates, NamesAndVersionsAreShownClean) {
    cat_.mr_project("alpha", {},
                    {{.id = "alpha-2", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                      .files = {{"alpha-2.0.jar", jar_of("alpha", "2.0")}}, .number = "2.0\u202e\x1b[2J"},
                     {.id = "alpha-1", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                      .files = {{"alpha-1.0.jar", jar_of("alpha", "1.0")}}, .number = std::string("1.0\0x", 5)}});
    put("alpha-1.0.jar", jar_of("alpha", "1.0"));
    // The name holds a right-to-left override and a newline, and both are removed.
    auto found = check_updates_in(mods_, "1.20.1", "fabric", [](const fs::path&) { return std::string("Ev\u202eil\nMod"); });
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].mod_name, "EvilMod");
    // The NUL is dropped: "1.0\0x" becomes "1.0x".
    EXPECT_EQ((*found)[0].old_version, "1.0x");
    // The override and ESC are removed, while the printable "[2J" that followed ESC stays.
    EXPECT_EQ((*found)[0].new_version, "2.0[2J");

    ModUpdateInfo sent = (*found)[0];
    // The record is changed after the check, so the upgrade has to clean its own log text as well:
    // U+2066, the carriage return and U+0085 are all removed.
    sent.mod_name = "Ev\u2066il\rMod";
    sent.new_version = "2\u0085.0";
    ASSERT_TRUE(apply_updates_in(app_.job(), mods_, {sent}));
    EXPECT_EQ(app_.payloads("log").front()["text"], "正在升级 EvilMod → 2.0…");
}

class ModUpgrade : public ModUpdates {
protected:
    // The bytes are served at the mirror path that matches the URL, and the record's SHA-1 and
    // size are taken from those same bytes, so the download verifies.
    ModUpdateInfo record(std::string old_file, std::string new_file, const std::string& bytes) {
        const std::string url = "https://mod.mcimirror.top/data/x/" + new_file;
        cat_.server().on("/mirror/data/x/" + new_file, test::FakeResponse::bytes(bytes));
        return {old_file, "X", "1", "2", new_file, url, sha1_hex(bytes), bytes.size()};
    }
};

TEST_F(ModUpgrade, IllegalNamesStopBeforeAnyDownload) {
    put("a.jar", "old");
    // Each pair has one bad name: a parent step, a backslash, an empty name or a direction
    // character.
    for (auto [old_file, new_file] : std::vector<std::pair<std::string, std::string>>{
             {"../a.jar", "b.jar"}, {"a.jar", "../b.jar"}, {"a.jar", "sub\\b.jar"}, {"", "b.jar"}, {"a.jar", ""},
             {"a.jar", "bidi\u202e-2.jar"}}) {
        // Even when the second, valid record (a.jar to c.jar) sits in the same batch, the whole
        // batch is refused.
        auto r = apply_updates_in(app_.job(), mods_, {record(old_file, new_file, "new"), record("a.jar", "c.jar", "c")});
        ASSERT_FALSE(r) << old_file << " " << new_file;
        EXPECT_EQ(r.error().message, "非法文件名");
    }
    // No file was requested for any batch, so the name check runs before downloading.
    EXPECT_EQ(cat_.file_requests(), 0u);
    EXPECT_EQ(files(), std::vector<std::string>{"a.jar"});
}

TEST_F(ModUpgrade, TheOldFileGoesOnlyAfterTheNewOneIsWholeAndChecked) {
    put("a.jar", "old a");
    put("b.jar.disabled", "old b");
    put("same.jar", "old same");
    auto bad = record("a.jar", "a2.jar", "new a");
    // Forty zeros cannot match the served bytes, so the download fails verification.
    bad.sha1 = std::string(40, '0');
    auto r = apply_updates_in(app_.job(), mods_, {bad});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("无法下载 ")) << r.error().message;
    EXPECT_EQ(files(), (std::vector<std::string>{"a.jar", "b.jar.disabled", "same.jar"})) << "nothing half-written";

    // A record that lost the disabled mark still writes a disabled file; a file upgraded onto its
    // own name is replaced and kept; a record whose old file is gone still counts.
    auto n = apply_updates_in(app_.job(), mods_,
                              {record("b.jar.disabled", "b2.jar", "new b"), record("same.jar", "same.jar", "new same"),
                               record("gone.jar", "gone2.jar", "new gone")});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3u);
    // b2.jar gets the disabled mark from its old file; same.jar keeps its name with new bytes;
    // gone2.jar is written and counted even though gone.jar was missing.
    EXPECT_EQ(files(), (std::vector<std::string>{"a.jar", "b2.jar.disabled", "gone2.jar", "same.jar"}));
    EXPECT_EQ(*read_file(mods_ / "same.jar"), "new same");
}

// Upgrades are one task: once the mirror has stalled on one file, the next files are asked of
// the Modrinth CDN first and the mirror is not kept waiting on again.
TEST_F(ModUpgrade, AMirrorThatStalledIsAskedLastForTheNextUpgrades) {
    test::ScopedEnv env;
    // With the stall timeout at one second, the cut-off mirror downloads are given up on quickly.
    env.set("QUARN_STALL_SECONDS", "1");
    std::vector<ModUpdateInfo> updates;
    for (const std::string name : {"a", "b", "c"}) {
        put(name + ".jar", "old " + name);
        const std::string bytes = "new " + name;
        updates.push_back({name + ".jar", "X", "1", "2", name + "2.jar", "https://mod.mcimirror.top/data/x/" + name + "2.jar",
                           sha1_hex(bytes), bytes.size()});
        // The mirror sends two bytes and then stalls, while the CDN path /mrcdn serves the file
        // whole.
        auto stalled = test::FakeResponse::bytes(bytes);  // the head and two bytes, then silence
        stalled.cut_after = 2;
        stalled.stall = true;
        cat_.server().on("/mirror/data/x/" + name + "2.jar", stalled);
        cat_.server().on("/mrcdn/data/x/" + name + "2.jar", test::FakeResponse::bytes(bytes));
    }
    auto n = apply_updates_in(app_.job(), mods_, updates);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(files(), (std::vector<std::string>{"a2.jar", "b2.jar", "c2.jar"}));
    // After a2.jar stalled once on the mirror, b2.jar and c2.jar never asked the mirror at all.
    EXPECT_EQ(cat_.server().count("/mirror/data/x/a2.jar"), 1u);
    EXPECT_EQ(cat_.server().count("/mirror/data/x/b2.jar"), 0u);
    EXPECT_EQ(cat_.server().count("/mirror/data/x/c2.jar"), 0u);
}

TEST_F(ModUpgrade, TheOldFileIsFoundUnderEitherNameAndAPlayersOwnFileIsKept) {
    put("beta-1.0.jar", "enabled again since the check");
    put("gamma-1.0.jar.disabled", "disabled since the check");
    put("user.jar", "the player's own");
    // The records name the state at check time; the files have since flipped, so beta ends up
    // enabled, gamma ends up disabled, and the disabled state is taken from the file actually
    // found.
    auto n = apply_updates_in(app_.job(), mods_,
                              {record("beta-1.0.jar.disabled", "beta-2.0.jar.disabled", "new beta"),
                               record("gamma-1.0.jar", "gamma-2.0.jar", "new gamma")});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(files(), (std::vector<std::string>{"beta-2.0.jar", "gamma-2.0.jar.disabled", "user.jar"}));

    // user.jar is already there and is not the old file, so it is not overwritten.
    auto onto_users = apply_updates_in(app_.job(), mods_, {record("beta-2.0.jar", "user.jar", "catalogue bytes")});
    ASSERT_FALSE(onto_users);
    EXPECT_EQ(onto_users.error().message,
              "升级 X 失败：文件夹中已有同名文件「user.jar」，它不是该资源的文件，为保护它未覆盖");
    EXPECT_EQ(*read_file(mods_ / "user.jar"), "the player's own");

    // Without a SHA-1 a file is taken only with its size, and the job says it was not verified.
    auto unsized = record("beta-2.0.jar", "beta-3.0.jar", "new beta 3");
    unsized.sha1.reset();
    unsized.size.reset();
    // Without either a SHA-1 or a size there is nothing to check the download against, so it is
    // refused before any download.
    auto refused = apply_updates_in(app_.job(), mods_, {unsized});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "升级 X 失败：目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载");
    auto sized = record("beta-2.0.jar", "beta-3.0.jar", "new beta 3");
    sized.sha1.reset();
    // A size alone is enough to accept the file, and a warning is logged.
    auto taken = apply_updates_in(app_.job(), mods_, {sized});
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(*read_file(mods_ / "beta-3.0.jar"), "new beta 3");
    bool said = false;
    // Every log payload is searched, since the warning's place among the log lines is not fixed.
    for (const json& p : app_.payloads("log"))
        said = said || p["text"] == "beta-3.0.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验";
    EXPECT_TRUE(said);
}

// The upgrade writes into the instance for as long as its downloads take: meanwhile the
// instance is held in use, in this process and in others, so it is not deleted or renamed under
// it, and an instance being deleted or renamed is not upgraded.
TEST_F(ModUpgrade, TheInstanceIsHeldInUseWhileItsModsAreUpgraded) {
    const fs::path root = dir_ / "root";
    ASSERT_TRUE(write_file_atomic(root / "versions/A/mods/a.jar", "old a"));
    std::atomic<bool> release{false};
    // The handler blocks until release is set, which keeps the upgrade inside its download.
    cat_.server().on("/mirror/data/x/a2.jar", [&](const test::FakeRequest&) {
        (void)test::wait_until([&] { return release.load(); });
        return test::FakeResponse::bytes("new a");
    });
    const ModUpdateInfo a{"a.jar", "X", "1", "2", "a2.jar", "https://mod.mcimirror.top/data/x/a2.jar",
                          sha1_hex("new a"), 5};
    const BoxExtraReq req{.action = "apply_updates", .root = path_text(root), .id = "A", .updates = {{a}}};
    {
        auto change = install::change_instance(root, "A");
        ASSERT_TRUE(change) << change.error().message;
        // While another change holds the instance, the upgrade is refused with the same message
        // the repair gives.
        auto refused = apply_mod_updates(app_.job(), req);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "实例「A」正在被删除或重命名");
    }
    EXPECT_EQ(cat_.file_requests(), 0u);

    // done starts out as a failure so that a thread that never assigned it cannot pass.
    Result<UpdatedMods> done = fail("not run");
    std::thread upgrade([&] { done = apply_mod_updates(app_.job(), req); });
    // Once the download has been asked for, the upgrade holds the instance, and only then is a
    // change attempted.
    EXPECT_TRUE(test::wait_until([&] { return cat_.server().count("/mirror/data/x/a2.jar") > 0; }));
    auto change = install::change_instance(root, "A");
    EXPECT_FALSE(change);
    if (!change) {
        EXPECT_EQ(change.error().message, "实例「A」正在安装、补全或运行，请稍后再试");
    }
    // Releasing the handler lets the download finish; join must come before done is read.
    release = true;
    upgrade.join();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->updated, 1u);
    EXPECT_EQ(test::entry_names(root / "versions/A/mods"), std::vector<std::string>{"a2.jar"});
    // After the upgrade ends, its hold is gone, and a change can be taken again.
    EXPECT_TRUE(install::change_instance(root, "A"));
}

}  // namespace
}  // namespace quarn::content
