// A modpack's mods by CurseForge ids: batches, replacements, checks and the sorting of archives.
#include <gtest/gtest.h>

#include "catalog/install_plan.hpp"
#include "catalog/pack_mods.hpp"
#include "support/fake_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;
using test::CfFileSpec;
using test::FakeResponse;

// Collects the text of each "log" payload at the given level, in the order emitted.
std::vector<std::string> log_texts(const test::RecordingApp& app, std::string_view level) {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("log"))
        if (p["level"] == level) out.push_back(p["text"]);
    return out;
}

// True when any log line at the given level matches the text exactly.
bool has_line(const test::RecordingApp& app, std::string_view level, std::string_view text) {
    const auto lines = log_texts(app, level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(PackMods, ResolvesInBatchesOf80AndFetchesEveryFileInParallel) {
    test::TempDir dir;
    test::FakeCatalog cat;
    std::vector<CurseForgeFileRef> refs;
    for (std::uint64_t p = 1; p <= 200; ++p) {
        // Project 7 is a .zip and all the others are .jar files, so one download has to go
        // somewhere other than mods.
        const std::string name = p == 7 ? "pack7.zip" : "mod" + std::to_string(p) + ".jar";
        cat.cf_project(p, {}, {{.id = 1000 + p, .name = name, .id_address = p % 2 == 0}});
        refs.push_back({p, 1000 + p});
    }
    test::RecordingApp app;
    const auto outcome = download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::forge, refs);
    EXPECT_TRUE(outcome.complete()) << outcome.shortfall();

    std::vector<std::size_t> batch_sizes;
    for (const auto& r : cat.server().requests())
        if (r.method == "POST" && r.path == "/mirror/curseforge/v1/mods/files")
            batch_sizes.push_back(json::parse(r.body)["fileIds"].size());
    // The 200 references are resolved in POSTs of 80, 80 and the remaining 40.
    EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{80, 80, 40}));
    EXPECT_EQ(test::read_text(dir / "mods/mod200.jar"), "mod200.jar bytes");
    // The .zip is placed in resourcepacks, not in mods.
    EXPECT_EQ(test::read_text(dir / "resourcepacks/pack7.zip"), "pack7.zip bytes");
    EXPECT_TRUE(has_line(app, "info", "正在分批解析整合包内 200 个模组下载地址…"));
    const auto progress = app.payloads("progress");
    ASSERT_FALSE(progress.empty());
    json last = progress.back();
    // The byte count and the rate vary from run to run, so they are checked and then removed
    // before the rest of the final progress event is compared whole.
    EXPECT_GT(last.value("bytes", 0), 0);  // the bytes received, and the rate, beside the count
    last.erase("bytes");
    last.erase("rate");
    EXPECT_EQ(last, (json{{"task", "cf-pack"}, {"label", "并发下载整合包全部模组"}, {"done", 200}, {"total", 200},
                                      {"job", app.job().id()}, {"instance", nullptr}}));

    // A second run finds everything in place.
    const std::size_t files_before = cat.file_requests();
    test::RecordingApp again;
    EXPECT_TRUE(download_curseforge_pack_mods(again.job(), dir.path(), "1.20.1", ModLoader::forge, refs).complete());
    EXPECT_EQ(cat.file_requests(), files_before);
}

TEST(PackMods, ArchivedFilesAreReplacedOnlyByFilesThatFitTheInstance) {
    test::TempDir dir;
    test::FakeCatalog cat;
    // 1: archived, but its own address still answers.
    cat.cf_project(1, {}, {{.id = 11, .name = "one.jar", .game_versions = {"1.20.1", "Fabric"}, .archived = true}});
    // 2: the pinned file is gone; the project has a Forge and a Fabric file for 1.20.1.
    cat.cf_project(2, {}, {{.id = 22, .name = "two-forge.jar", .game_versions = {"1.20.1", "Forge"}},
                           {.id = 23, .name = "two-fabric.jar", .game_versions = {"1.20.1", "Fabric"}}});
    // 3: only a Forge file on CurseForge; Modrinth has the mod for Fabric under the project's slug.
    cat.cf_project(3, {{"slug", "three"}}, {{.id = 32, .name = "three-forge.jar", .game_versions = {"1.20.1", "Forge"}}});
    cat.mr_project("three", {}, {{.id = "v1", .game_versions = {"1.20.1"}, .loaders = {"forge"}, .files = {{"three-mr-forge.jar", ""}}},
                                 {.id = "v0", .game_versions = {"1.20.1"}, .loaders = {"fabric"}, .files = {{"three.jar", ""}}}});
    // 4: unknown everywhere. 5: one of its files resolved, the other one archived. 6: a name that leads out.
    cat.cf_project(5, {}, {{.id = 51, .name = "five.jar"}, {.id = 52, .name = "five-old.jar", .archived = true}});
    cat.cf_project(6, {}, {{.id = 61, .name = "../six.jar"}});
    // 8: archived, and the replacement found for it has a name that reads backwards.
    cat.cf_project(8, {}, {{.id = 81, .name = "eight\u202e.jar", .game_versions = {"1.20.1", "Fabric"}, .archived = true}});
    // The reference {2, 21} names a file the catalogue does not list. {3, 31} and {4, 41} do the
    // same, and {5, 52} points at project 5's archived file.
    const std::vector<CurseForgeFileRef> refs = {{1, 11}, {2, 21}, {3, 31}, {4, 41}, {5, 51}, {5, 52}, {6, 61}, {8, 81}};

    test::RecordingApp app;
    const auto outcome = download_curseforge_pack_mods(app.job(), dir / "game", "1.20.1", ModLoader::fabric, refs);
    // Only 6, 4 and 8 end up unresolved: 6 and 8 because their names are unsafe, and 4 because no
    // source knows it. {5, 52} is neither installed nor listed here.
    EXPECT_EQ(outcome.unresolved, (std::vector<CurseForgeFileRef>{{6, 61}, {4, 41}, {8, 81}}));
    EXPECT_FALSE(outcome.download_error);
    EXPECT_EQ(outcome.shortfall(), "3 个模组找不到可用的下载源（#6/61、#4/41、#8/81）");
    // A refused replacement is said once, with why.
    std::vector<std::string> about_eight;
    for (const auto& line : log_texts(app, "warn"))
        if (line.find("eight") != std::string::npos || line.find("#8 ") != std::string::npos) about_eight.push_back(line);
    // The only warning that mentions project 8 is this one refusal.
    EXPECT_EQ(about_eight, (std::vector<std::string>{"已跳过文件名不安全的模组：非法文件名：eight.jar（含有控制字符、文字方向控制符或不可见字符）"}));

    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "game/mods")) files.insert(e.path().filename().string());
    // five-old.jar is absent, and so are the unsafe names.
    EXPECT_EQ(files, (std::set<std::string>{"one.jar", "two-fabric.jar", "three.jar", "five.jar"}));
    EXPECT_FALSE(fs::exists(dir / "six.jar"));
    // Neither the game directory nor its parent receives the escaping file.
    EXPECT_FALSE(fs::exists(dir / "game/six.jar"));

    EXPECT_TRUE(has_line(app, "warn", "检测到 5 个模组版本已在源站归档，正在自动匹配同版本兼容替代包…"));
    EXPECT_TRUE(has_line(app, "info", "已自动匹配兼容版本：one.jar"));
    EXPECT_TRUE(has_line(app, "info", "已自动匹配兼容版本：two-fabric.jar"));
    EXPECT_TRUE(has_line(app, "info", "已从 Modrinth 自动补齐缺失模组：three.jar"));
    EXPECT_TRUE(has_line(app, "warn", "模组项目 #4 (文件 #41) 未找到可用源，已跳过"));
    // Project 2's listing is asked for once, with page size 15, the game version and a loader
    // type.
    EXPECT_EQ(cat.requests_under("/mirror/curseforge/v1/mods/2/files?"),
              (std::vector<std::string>{"/mirror/curseforge/v1/mods/2/files?pageSize=15&gameVersion=1.20.1&modLoaderType=4"}));
    // The Modrinth fallback for pack mods goes through the mirror and filters by game version and
    // the instance's loader.
    EXPECT_EQ(cat.requests_under("/mirror/modrinth/v2/project/three/version"),
              (std::vector<std::string>{"/mirror/modrinth/v2/project/three/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D"}));
}

TEST(PackMods, WithoutLoaderOrVersionTheListingIsAskedPlainly) {
    test::TempDir dir;
    test::FakeCatalog cat;
    cat.cf_project(7, {}, {{.id = 72, .name = "seven.jar", .game_versions = {"1.20.1", "Forge"}}});
    test::RecordingApp app;
    const std::vector<CurseForgeFileRef> refs = {{7, 71}};
    // With an empty game version and no loader, the listing is not filtered, so the Forge file 72
    // is taken for the missing file 71.
    EXPECT_TRUE(download_curseforge_pack_mods(app.job(), dir.path(), "", std::nullopt, refs).complete());
    EXPECT_EQ(cat.requests_under("/mirror/curseforge/v1/mods/7/files?"),
              (std::vector<std::string>{"/mirror/curseforge/v1/mods/7/files?pageSize=15"}));
    EXPECT_TRUE(fs::exists(dir / "mods/seven.jar"));
}

TEST(PackMods, FailedBatchesAreTriedTwiceAndTheirModsLookedUpOneByOne) {
    test::TempDir dir;
    test::FakeCatalog cat;
    // Every batch request fails with a server error.
    cat.server().on("/mirror/curseforge/v1/mods/files", FakeResponse::with_status(500));
    std::vector<CurseForgeFileRef> refs;
    for (std::uint64_t p = 1; p <= 81; ++p) {
        cat.cf_project(p, {}, {{.id = 1000 + p, .name = "m" + std::to_string(p) + ".jar"}});
        refs.push_back({p, 1000 + p});
    }
    test::RecordingApp app;
    const auto outcome = download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::forge, refs);
    EXPECT_TRUE(outcome.complete()) << outcome.shortfall();
    // The 81 references make two batches, 80 and 1. Each is tried twice, which gives 4 requests
    // before the mods are looked up one by one.
    EXPECT_EQ(cat.server().count("/mirror/curseforge/v1/mods/files"), 4u);
    EXPECT_TRUE(fs::exists(dir / "mods/m81.jar"));
    // All 81 are reported through the archived path, because no batch resolved any of them.
    EXPECT_TRUE(has_line(app, "warn", "检测到 81 个模组版本已在源站归档，正在自动匹配同版本兼容替代包…"));
}

TEST(PackMods, FilesThatDidNotArriveAreNamedTheFirstFewThenCounted) {
    // One file whose SHA-1 differs, then five of eight, beside files that arrive.
    for (const std::size_t bad : {1u, 5u}) {
        SCOPED_TRACE(bad);
        test::TempDir dir;
        test::FakeCatalog cat;
        std::vector<CurseForgeFileRef> refs;
        for (std::uint64_t p = 1; p <= bad + 3; ++p) {
            const bool wrong = p <= bad;
            cat.cf_project(p, {}, {{.id = 10 * p, .name = (wrong ? "bad" : "ok") + std::to_string(p) + ".jar", .wrong_sha1 = wrong}});
            refs.push_back({p, 10 * p});
        }
        test::RecordingApp app;
        const auto outcome = download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::forge, refs);
        ASSERT_TRUE(outcome.download_error);
        const std::string said = outcome.shortfall();
        // Up to three names are given. Beyond that the sentence names the first three and gives
        // the total count.
        const std::string names = bad == 1 ? "bad1.jar；" : "bad1.jar、bad2.jar、bad3.jar 等 5 个；";
        EXPECT_TRUE(said.starts_with(names + "并发下载整合包全部模组：" + std::to_string(bad) + " 个文件没能下载")) << said;
        EXPECT_FALSE(fs::exists(dir / "mods/bad1.jar"));
        EXPECT_TRUE(fs::exists(dir / ("mods/ok" + std::to_string(bad + 1) + ".jar")));
        // The whole list, where the sentence cuts it, is in the log.
        EXPECT_EQ(has_line(app, "warn", "未能获取的文件：bad1.jar、bad2.jar、bad3.jar、bad4.jar、bad5.jar"), bad == 5);
    }
}

TEST(PackMods, AFileWhoseSha1DiffersIsNotKeptAndTheOutcomeSaysSo) {
    test::TempDir dir;
    test::FakeCatalog cat;
    cat.cf_project(1, {}, {{.id = 11, .name = "bad.jar", .wrong_sha1 = true}});
    test::RecordingApp app;
    const std::vector<CurseForgeFileRef> refs = {{1, 11}};
    const auto outcome = download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::forge, refs);
    ASSERT_TRUE(outcome.download_error);
    // The reason names the download host and the failed SHA-1 check.
    EXPECT_EQ(outcome.shortfall(), "bad.jar；并发下载整合包全部模组：1 个文件没能下载，从 mediafilez.forgecdn.net 下载的文件与 SHA-1 校验值不符");
    EXPECT_FALSE(fs::exists(dir / "mods/bad.jar"));
}

// Mods are code the game runs: a file the catalogue lists without a SHA-1 is taken only as the
// market takes one (over https, its size given), whatever the pack is.
TEST(PackMods, AFileWithoutSha1IsTakenOnlyOverHttpsWithItsSize) {
    test::TempDir dir;
    test::FakeHttpServer server;
    // The test owns the server so that it can add routes the catalogue does not define.
    test::FakeCatalog cat(server);
    auto origins = cat.endpoint_map();
    origins["http://mods.example.com"] = server.url("/plain");
    origins["https://gone.example.com"] = server.url("/gone");
    const test::EndpointOverride mapped(origins);
    // None of the four files has a SHA-1. They differ only in size, scheme and whether they
    // arrive.
    const std::vector<CfFileSpec> listed = {{.id = 11, .name = "sized.jar", .with_sha1 = false},
                                            {.id = 21, .name = "unsized.jar", .with_sha1 = false},
                                            {.id = 31, .name = "plain.jar", .with_sha1 = false},
                                            {.id = 41, .name = "lost.jar", .with_sha1 = false}};
    for (std::uint64_t i = 0; i < listed.size(); ++i) cat.cf_project(i + 1, {}, {listed[i]});
    json files = json::array();
    for (std::uint64_t i = 0; i < listed.size(); ++i) files.push_back(cat.cf_file_json(i + 1, listed[i]));
    // Removing fileLength leaves this file with neither a hash nor a size.
    files[1].erase("fileLength");
    cat.server().on("/plain/plain.jar", FakeResponse::bytes("plain.jar bytes"));
    files[2]["downloadUrl"] = "http://mods.example.com/plain.jar";
    // Taken as the sized one is, but never arrives.
    files[3]["downloadUrl"] = "https://gone.example.com/lost.jar";
    cat.server().on("/gone/lost.jar", FakeResponse::with_status(404));
    // The batch endpoint returns these edited entries as they are, in place of the catalogue's
    // own.
    cat.server().on("/mirror/curseforge/v1/mods/files", FakeResponse::json({{"data", files}}));

    test::RecordingApp app;
    const std::vector<CurseForgeFileRef> refs = {{1, 11}, {2, 21}, {3, 31}, {4, 41}};
    const auto outcome = download_curseforge_pack_mods(app.job(), dir.path(), "1.20.1", ModLoader::forge, refs);
    // Only the files refused by the rule are unresolved. lost.jar passes the rule, so its 404
    // counts as a download error instead.
    EXPECT_EQ(outcome.unresolved, (std::vector<CurseForgeFileRef>{{2, 21}, {3, 31}}));
    EXPECT_EQ(test::read_text(dir / "mods/sized.jar"), "sized.jar bytes");
    EXPECT_FALSE(fs::exists(dir / "mods/unsized.jar"));
    EXPECT_FALSE(fs::exists(dir / "mods/plain.jar"));
    // The http file is refused before any request is made.
    EXPECT_EQ(cat.server().count("/plain/plain.jar"), 0u);
    EXPECT_TRUE(has_line(app, "warn", "unsized.jar：目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载"));
    EXPECT_TRUE(has_line(app, "warn", "plain.jar：目录没有给出该文件的 SHA-1 校验值，且下载地址不是 https，未下载"));
    // Only the file that arrived is said to be unchecked; the one that did not is the outcome's.
    EXPECT_TRUE(has_line(app, "warn", "sized.jar：" + std::string(kUnverifiedNote)));
    EXPECT_FALSE(fs::exists(dir / "mods/lost.jar"));
    EXPECT_TRUE(outcome.download_error);
    for (const auto& line : log_texts(app, "warn"))
        EXPECT_FALSE(line.ends_with(kUnverifiedNote) && line.find("lost.jar") != std::string::npos) << line;
}

TEST(PackMods, ArchivesInResourcePacksAreSortedByWhatTheyHold) {
    test::TempDir dir;
    auto zip = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> entries) {
        dir.write("resourcepacks/" + name, test::make_zip(entries));
    };
    // A "shaders/" entry marks a shader pack.
    zip("shader.zip", {{"shaders/final.fsh", "x"}});
    // pack.mcmeta together with a shaders entry keeps the archive in resourcepacks.
    zip("both.zip", {{"pack.mcmeta", "{}"}, {"shaders/x", "x"}});
    // Mod metadata moves an archive to mods whatever the case of its extension, and the backslash
    // form of the Forge path counts as well.
    zip("mod.ZIP", {{"fabric.mod.json", "{}"}});
    zip("forge.zip", {{"META-INF\\mods.toml", ""}});
    std::vector<std::pair<std::string, std::string>> late;
    // There are 120 plain entries before the shaders entry, so the sorter never reaches it.
    for (int i = 0; i < 120; ++i) late.emplace_back("f" + std::to_string(i), "x");
    late.emplace_back("shaders/late", "x");
    zip("late.zip", late);
    dir.write("resourcepacks/broken.zip", "not a zip");
    zip("taken.zip", {{"shaders/x", "x"}});
    // The shader pack's destination is already taken, so the archive stays where it is and the
    // existing file is untouched.
    dir.write("shaderpacks/taken.zip", "already here");

    place_pack_zip(dir.path());
    EXPECT_TRUE(fs::exists(dir / "shaderpacks/shader.zip"));
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/both.zip"));
    EXPECT_TRUE(fs::exists(dir / "mods/mod.ZIP"));
    EXPECT_TRUE(fs::exists(dir / "mods/forge.zip"));
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/late.zip")) << "only the first 120 entries are looked at";
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/broken.zip"));
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/taken.zip"));
    EXPECT_EQ(test::read_text(dir / "shaderpacks/taken.zip"), "already here") << "nothing is written over";
}

}  // namespace
}  // namespace quarn::catalog
