// The repair of missing dependency mods: what the logs name, where each id is looked for, and
// which downloads are kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "catalog/repair.hpp"
#include "support/env.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/paths.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

TEST(MissingDependencies, WhatEachLogLineYields) {
    const std::vector<std::pair<std::string, Ids>> cases = {
        // Forge's dependency table
        {"\t\tMod ID: 'geckolib', Requested by: 'mymod', Expected range: '[4.2,)', Actual version: '[MISSING]'", {"geckolib"}},
        {"Mod ID: 'curios', Requested by 'x', Actual version: '[MISSING]'", {"curios"}},
        {"Mod ID: 'geckolib', Requested by: 'mymod'", {}},  // neither mark: not a missing mod
        {"Mod ID: 'a' Mod ID: 'b' Expected range: x", {"a"}},
        // Fabric's sentences
        {"Mod 'Create' (create) 0.5.1 requires version 0.5 or later of flywheel, which is missing!", {"flywheel"}},
        {"Mod 'Foo' (foo) 1.0 requires any version of cloth-config, which is missing!", {"cloth-config"}},
        {"Mod 'Foo' (foo) 1.0 requires any version between 1.0 and 2.0 of Balm, which is missing!", {"balm"}},
        {"x requires any version", {}},  // no mod named: nothing to look up
        {" - Mod 'Sodium Extra' (sodium-extra) requires flywheel 0.6.9, which is missing", {"flywheel"}},
        {"Mod X requires {Fabric-API} 0.80", {"fabric-api"}},
        {"x requires MINECRAFT 1.20", {}},
        {"x requires some.mod", {}},
        {"x requires " + std::string(48, 'a'), {std::string(48, 'a')}},
        {"x requires " + std::string(49, 'a'), {}},
        // Quilt / NeoForge wording
        {"Missing mandatory dependency: kotlinforforge, mandatory dependency: other", {"kotlinforforge"}},
        {"mandatory dependency: 'cloth_config2'.", {"cloth_config2"}},
        // Several rules on one line, each id once; CRLF endings
        {"Mod ID: 'jei' [MISSING] and y requires jei\r\nz requires balm\r\n", {"jei", "balm"}},
        {"nothing to see here\njava requires fml", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_missing_dependencies(text), want) << text;
}

TEST(MissingDependencies, TheLatestLogAndTheNewestCrashReportOnly) {
    test::TempDir dir;
    const fs::path game = dir / "game";
    // The log names geckolib and balm, and each crash report names its own ids; the modification
    // times set below decide which report counts as the newest.
    ASSERT_TRUE(write_file_atomic(game / "logs/latest.log", "a requires geckolib\nb requires balm"));
    ASSERT_TRUE(write_file_atomic(game / "crash-reports/old.txt", "c requires curios"));
    ASSERT_TRUE(write_file_atomic(game / "crash-reports/new.txt", "d requires geckolib\ne requires jei"));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(game / "crash-reports/old.txt", now - std::chrono::hours(2));
    fs::last_write_time(game / "crash-reports/new.txt", now - std::chrono::hours(1));
    // The ids from latest.log come first, then those of new.txt. geckolib, named by both, appears
    // once. curios appears nowhere because old.txt is older than new.txt and is never read.
    EXPECT_EQ(missing_dependencies_of(game), (Ids{"geckolib", "balm", "jei"}));

    // A newer folder wins and adds nothing; a log that is not UTF-8 counts as empty.
    fs::create_directories(game / "crash-reports/folder");
    // An empty folder now has the newest time under crash-reports, so it is taken as the newest
    // report: it names nothing and new.txt is no longer read.
    fs::last_write_time(game / "crash-reports/folder", now);
    // The bytes 0xff 0xfe make latest.log invalid UTF-8, so its geckolib line is dropped along
    // with the rest of the file; with the folder above, the result is empty.
    ASSERT_TRUE(write_file_atomic(game / "logs/latest.log", "a requires geckolib \xff\xfe"));
    EXPECT_TRUE(missing_dependencies_of(game).empty());
    // A game folder with no logs and no crash reports yields an empty list rather than an error.
    EXPECT_TRUE(missing_dependencies_of(dir / "nothing").empty());
}

TEST(MissingDependencies, AHugeLogIsReadAPieceAtATime) {
    test::TempDir dir;
    const fs::path game = dir / "game";
    // 400 MB of one line that ends nowhere soon (a hole in the file), then the line that counts.
    ASSERT_TRUE(write_file_atomic(game / "logs/latest.log", ""));
    {
        // The file was just created empty; the write below at offset 400,000,000 leaves a hole
        // before it. The hole reads back as zero bytes with no newline, so the text ahead of the
        // tail is one 400 MB line.
        const int fd = ::open((game / "logs/latest.log").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string tail = "\nx requires geckolib\n";
        // pwrite must write the whole tail; a short write would leave the dependency line cut off.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 400'000'000), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // Read in a child, whose peak resident size starts at what this process holds now.
    long resident_kib = 0;
    {
        // The second field of /proc/self/statm is the resident size in pages; the first is read
        // only to get past it.
        std::ifstream statm("/proc/self/statm");
        long size = 0, pages = 0;
        statm >> size >> pages;
        // Pages times the page size in KiB gives the resident size in the same unit ru_maxrss
        // reports on Linux.
        resident_kib = pages * (::sysconf(_SC_PAGESIZE) / 1024);
    }
    // A child inherits this process's resident memory, so its peak minus resident_kib is what the
    // search itself added.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit ends the child without running the test framework's exit handlers, which belong to
        // the parent; exit code 3 means the wrong ids were found.
        const bool found = missing_dependencies_of(game) == Ids{"geckolib"};
        ::_exit(found ? 0 : 3);
    }
    int status = 0;
    rusage usage{};
    // wait4 is retried only when a signal interrupts it; any other failure leaves status at zero
    // and ends the loop.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the dependency after the long line was not found";
    // The peak must grow by less than 64 MiB, far below the 400 MB line, so the log cannot have
    // been held whole in memory.
    EXPECT_LT(usage.ru_maxrss - resident_kib, 64 * 1024) << "growth of the peak resident size in KiB";
}

// Every mod_id_to_slug result carries a Modrinth slug, an optional CurseForge project id and the
// list of mod ids the row accepts.
TEST(MissingDependencies, LibraryTable) {
    const auto cloth = mod_id_to_slug("cloth_config");
    EXPECT_EQ(cloth.slug, "cloth-config");
    EXPECT_EQ(cloth.curseforge, 348521u);
    // cloth_config's row lists three mod ids; the alias cloth-config2 is one of them, and the
    // Repair tests below rely on it being accepted.
    EXPECT_EQ(cloth.ids.size(), 3u);
    EXPECT_EQ(mod_id_to_slug("fabric").slug, "fabric-api");
    EXPECT_EQ(mod_id_to_slug("registrate").curseforge, std::nullopt);
    // An id with no table row falls back to itself as the slug, has no CurseForge project, and
    // accepts only its own id.
    const auto other = mod_id_to_slug("somemod");
    EXPECT_EQ(other.slug, "somemod");
    EXPECT_EQ(other.curseforge, std::nullopt);
    EXPECT_EQ(other.ids, std::vector<std::string_view>{"somemod"});
}

// Builds a jar whose fabric.mod.json declares the given id. Repair reads that id to decide whether
// a download is the mod it asked for.
std::string jar_of(const std::string& id) {
    return test::make_zip({{"fabric.mod.json", json{{"id", id}, {"version", "9.0"}}.dump()}});
}

class Repair : public ::testing::Test {
protected:
    // Registers a Modrinth project holding one version for 1.20.1 and Fabric; that version has one
    // file, whose jar declares `id`.
    void mr(const std::string& project, const std::string& file, const std::string& id) {
        cat_.mr_project(project, {}, {{.id = project + "-v", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                                       .files = {{file, jar_of(id)}}}});
    }
    // Registers a CurseForge project holding one file for 1.20.1 and Fabric, whose jar declares
    // `id`.
    void cf(std::uint64_t project, std::uint64_t file_id, const std::string& file, const std::string& id) {
        cat_.cf_project(project, {{"name", file}},
                        {{.id = file_id, .name = file, .game_versions = {"1.20.1", "Fabric"}, .bytes = jar_of(id)}});
    }
    // Each call replaces the search reply, so a test can change which hits a later resolve sees.
    // The hits come back in the order given.
    void cf_search(std::vector<std::uint64_t> ids) {
        json hits = json::array();
        for (auto id : ids) hits.push_back({{"id", id}, {"name", "p" + std::to_string(id)}});
        cat_.server().on("/mirror/curseforge/v1/mods/search", test::FakeResponse::json({{"data", hits}}));
    }
    void mr_search(std::vector<std::string> ids) {
        json hits = json::array();
        for (const auto& id : ids) hits.push_back({{"project_id", id}, {"title", id}});
        cat_.server().on("/mirror/modrinth/v2/search", test::FakeResponse::json({{"hits", hits}}));
    }
    // Every resolve runs for 1.20.1 and Fabric. It returns the name of the jar left in mods_, or
    // nullopt when nothing fitting was found.
    std::optional<std::string> resolve(std::string_view id) { return resolve_missing_dependency(id, mods_, "1.20.1", "Fabric"); }
    std::vector<std::string> files() const { return test::entry_names(mods_); }

    test::TempDir dir_;
    fs::path game_ = dir_ / "game";
    fs::path mods_ = game_ / "mods";
    test::FakeCatalog cat_;
    test::RecordingApp app_;
};

// cloth_config is found on both catalogues; only the Modrinth project under the table's slug is
// used.
TEST_F(Repair, ModrinthSlugFirst) {
    mr("cloth-config", "cloth-config-11.jar", "cloth-config");
    cf(348521, 5001, "cloth-cf.jar", "cloth-config");
    EXPECT_EQ(resolve("cloth_config"), "cloth-config-11.jar");
    // The loader is sent in lower case even though resolve passes "Fabric". Both filters are JSON
    // arrays, percent-encoded.
    EXPECT_EQ(cat_.requests_under("/mirror/modrinth/v2/project/cloth-config/version").front(),
              "/mirror/modrinth/v2/project/cloth-config/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");
    // No CurseForge request is made at all once the Modrinth route succeeds.
    EXPECT_TRUE(cat_.requests_under("/mirror/curseforge").empty());
    EXPECT_EQ(files(), std::vector<std::string>{"cloth-config-11.jar"}) << "no staging left behind";
}

// No Modrinth project exists here, so CurseForge is tried. The row's own project, 348521, is asked
// for before any search hit.
TEST_F(Repair, ThenTheTablesCurseForgeProjectBeforeSearchHits) {
    cf(348521, 5001, "cloth-cf.jar", "cloth-config2");  // an alias of the row
    cf(777, 7001, "other.jar", "cloth-config");
    cf_search({777});
    EXPECT_EQ(resolve("cloth_config"), "cloth-cf.jar");
    // Fabric is sent as modLoaderType=4, and at most ten files are asked for.
    EXPECT_EQ(cat_.requests_under("/mirror/curseforge/v1/mods/348521/files").front(),
              "/mirror/curseforge/v1/mods/348521/files?pageSize=10&gameVersion=1.20.1&modLoaderType=4");
    // Project 777 is in the search reply but is never opened, because the table's project already
    // gave an accepted jar.
    EXPECT_TRUE(cat_.requests_under("/mirror/curseforge/v1/mods/777").empty());
}

TEST_F(Repair, SearchHitsOfAnotherModAreRemovedAndAtMostThreeTried) {
    // "registrate" has no CurseForge project of its own: only search hits, each looked into.
    ASSERT_TRUE(write_file_atomic(mods_ / "wrong1.jar", "the user's own file"));
    // This file's jar declares the wrong id, so it is downloaded and then rejected; the user's
    // wrong1.jar of the same name must survive that.
    cf(1, 11, "wrong1.jar", "notregistrate");
    cf(2, 12, "wrong2.jar", "other");
    cf(3, 13, "reg-3.jar", "registrate");
    cf(4, 14, "reg-4.jar", "registrate");
    cf_search({1, 2, 3, 4, 5});
    EXPECT_EQ(resolve("registrate"), "reg-3.jar");
    // Only the accepted jar is added to mods_; the rejected downloads leave nothing behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"reg-3.jar", "wrong1.jar"}));
    EXPECT_EQ(*read_file(mods_ / "wrong1.jar"), "the user's own file") << "a rejected download never replaces a file";
    EXPECT_TRUE(cat_.requests_under("/mirror/curseforge/v1/mods/4").empty());

    // Three wrong hits: the fourth is never tried, and the Modrinth search comes last.
    cf_search({1, 2, 1, 2, 4});
    mr_search({"not-it", "reg-mr"});
    mr("not-it", "not-it.jar", "something");
    mr("reg-mr", "reg-mr.jar", "registrate");
    fs::remove(mods_ / "reg-3.jar");
    EXPECT_EQ(resolve("registrate"), "reg-4.jar") << "duplicates of the hit list are tried once";
    // With only the two wrong hits left, CurseForge yields nothing and the Modrinth search is
    // tried last. Its first hit declares "something" and is rejected; reg-mr is accepted.
    cf_search({1, 2});
    EXPECT_EQ(resolve("registrate"), "reg-mr.jar");
    // The rejected Modrinth download is not left in mods_.
    EXPECT_FALSE(fs::exists(mods_ / "not-it.jar"));
}

TEST_F(Repair, TheModrinthSlugRouteAlsoChecksTheModId) {
    // An id outside the table is looked up on Modrinth under its own name: a project of that
    // slug that is another mod is not kept.
    mr("widget", "widget-impostor.jar", "impostor");
    mr_search({"widget-real"});
    mr("widget-real", "widget-real.jar", "widget");
    EXPECT_EQ(resolve("widget"), "widget-real.jar");
    EXPECT_FALSE(fs::exists(mods_ / "widget-impostor.jar"));
    // An id that neither catalogue has resolves to nullopt rather than an error.
    EXPECT_EQ(resolve("nosuchmod"), std::nullopt);
}

TEST_F(Repair, AJarListedWithNeitherSha1NorSizeIsNotFetched) {
    // The slug on Modrinth and the table's CurseForge project both list the right jar, but with
    // nothing to check it by; a search hit listed with its SHA-1 is taken instead.
    const test::MrVersionSpec v{.id = "cloth-v", .game_versions = {"1.20.1"}, .loaders = {"fabric"},
                                .files = {{"cloth-mr.jar", jar_of("cloth-config")}}};
    cat_.mr_project("cloth-config", {}, {v});
    // Takes the version JSON the fake would serve, so that the hashes and size can be stripped
    // from its file entry.
    json version = cat_.mr_version_json("cloth-config", v);
    version["files"][0].erase("hashes");
    version["files"][0].erase("size");
    cat_.server().on("/mirror/modrinth/v2/project/cloth-config/version", test::FakeResponse::json(json::array({version})));
    cf(348521, 5001, "cloth-cf.jar", "cloth-config");
    // The CurseForge file is stripped the same way: no hashes and no fileLength.
    json file = cat_.cf_file_json(348521, {.id = 5001, .name = "cloth-cf.jar", .bytes = jar_of("cloth-config")});
    file.erase("hashes");
    file.erase("fileLength");
    cat_.server().on("/mirror/curseforge/v1/mods/348521/files", test::FakeResponse::json({{"data", {file}}}));
    cf(777, 7001, "cloth-777.jar", "cloth-config");
    // Hit 777 keeps its full listing, SHA-1 included, so it is the only jar that can be checked
    // after download.
    cf_search({777});

    EXPECT_EQ(resolve("cloth_config"), "cloth-777.jar");
    EXPECT_EQ(files(), std::vector<std::string>{"cloth-777.jar"});
    // Exactly one file download is made, the one for hit 777.
    EXPECT_EQ(cat_.file_requests(), 1u) << "the unchecked jars are not fetched";
}

TEST_F(Repair, WholeRepairInstallsAndPutsOlderCopiesAside) {
    ASSERT_TRUE(write_file_atomic(game_ / "logs/latest.log",
                                  "Mod ID: 'geckolib', Requested by: 'x', Expected range: '[4,)', Actual version: '[MISSING]'\n"
                                  "y requires unknownlib 1.0\n"));
    // An older copy of geckolib (version 1.0) is already installed, so installing the new jar
    // leaves two jars with the same mod id.
    ASSERT_TRUE(write_file_atomic(mods_ / "geckolib-old.jar",
                                  test::make_zip({{"fabric.mod.json", json{{"id", "geckolib"}, {"version", "1.0"}}.dump()}})));
    mr("geckolib", "geckolib-new.jar", "geckolib");
    auto r = repair_mods(app_.job(), game_, "1.20.1", "Fabric");
    ASSERT_TRUE(r) << r.error().message;
    // The first action reports the installed jar. The second reports which jar is kept and which
    // is moved out as an older copy or duplicate.
    EXPECT_EQ(r->actions, (Ids{"已自动补齐/升级依赖「geckolib」→ geckolib-new.jar",
                               "geckolib: 保留 geckolib-new.jar，移出旧版/重复 geckolib-old.jar"}));
    EXPECT_EQ(r->unresolved, Ids{"unknownlib"});
    // The older copy is moved into .superseded under mods_ rather than deleted.
    EXPECT_TRUE(fs::exists(mods_ / ".superseded/geckolib-old.jar"));
    // The staging folder .quarn-repair is gone after the repair.
    EXPECT_FALSE(fs::exists(mods_ / ".quarn-repair"));
    std::vector<std::string> logs;
    for (const auto& p : app_.payloads("log")) logs.push_back(p["text"]);
    // One log event is emitted per id, in the order the log named them, including the id that was
    // never found.
    EXPECT_EQ(logs, (Ids{"正在自动搜寻并补齐缺失/过低版本依赖模组：geckolib…", "正在自动搜寻并补齐缺失/过低版本依赖模组：unknownlib…"}));

    // A game folder that does not exist yields a successful result with two empty lists, not an
    // error.
    test::TempDir empty;
    auto none = repair_mods(app_.job(), empty / "g", "1.20.1", "fabric");
    ASSERT_TRUE(none);
    EXPECT_EQ(json(*none), json::parse(R"({"actions": [], "unresolved": []})"));
}

// One repair is one task: once the mirror has stalled on one dependency's jar, the next
// dependencies are fetched from the Modrinth CDN first and the mirror is not waited on again.
TEST_F(Repair, AMirrorThatStalledIsAskedLastForTheNextDependencies) {
    test::ScopedEnv env;
    // The stall limit is set to one second, so the mirror's stalled download is given up quickly.
    env.set("QUARN_STALL_SECONDS", "1");
    ASSERT_TRUE(write_file_atomic(game_ / "logs/latest.log", "a requires alphalib\nb requires betalib\nc requires gammalib\n"));
    for (const std::string id : {"alphalib", "betalib", "gammalib"}) {
        mr(id, id + "-new.jar", id);
        // Each mirror download sends its head and two bytes, then stalls.
        auto stalled = test::FakeResponse::bytes(jar_of(id));  // the head and two bytes, then silence
        stalled.cut_after = 2;
        stalled.stall = true;
        cat_.server().on("/mirror/data/" + id + "/versions/" + id + "-v/" + id + "-new.jar", stalled);
    }
    auto r = repair_mods(app_.job(), game_, "1.20.1", "Fabric");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->unresolved, Ids{});
    EXPECT_EQ(files(), (Ids{"alphalib-new.jar", "betalib-new.jar", "gammalib-new.jar"}));
    // Only one request reaches /mirror/data/; the other two dependencies come from elsewhere
    // without waiting on the mirror again, yet all three jars are installed.
    EXPECT_EQ(cat_.requests_under("/mirror/data/").size(), 1u);
}

}  // namespace
}  // namespace quarn::catalog
