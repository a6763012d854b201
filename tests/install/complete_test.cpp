#include "install/complete.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "game/verified.hpp"
#include "install/vanilla.hpp"
#include "platform/file_stamp.hpp"
#include "content/raw_zip.hpp"
#include "support/fake_mojang.hpp"
#include "support/instances.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/hash.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using test::FakeMojang;
using test::RecordingApp;
using test::TempDir;

std::vector<std::string> lines_of(const RecordingApp& app, std::string_view level) {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("log"))
        if (p["level"] == level) out.push_back(p["text"]);
    return out;
}
std::vector<std::string> dim_lines(const RecordingApp& app) { return lines_of(app, "dim"); }
std::vector<std::string> warn_lines(const RecordingApp& app) { return lines_of(app, "warn"); }

struct Completion : ::testing::Test {
    TempDir scratch, root;
    FakeMojang mojang{scratch.path()};
    RecordingApp app;

    Result<json> complete(const std::string& id) { return complete_version(app.job(), test::instance_of(root.path(), id)); }
    void store(const std::string& id, const json& doc) { ASSERT_TRUE(write_version_json(root.path(), id, doc)); }
};

TEST_F(Completion, FetchesOnceThenOnlyChecks) {
    store("1.20.1", mojang.sample_version("1.20.1"));
    auto doc = complete("1.20.1");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ((*doc)["jar"], "1.20.1");

    EXPECT_EQ(test::read_text(root / "versions/1.20.1/1.20.1.jar"), "client jar bytes");
    EXPECT_TRUE(fs::exists(root / "libraries/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar"));
    EXPECT_EQ(mojang.count(FakeMojang::osx_library_url), 0u);
    EXPECT_EQ(mojang.count(FakeMojang::windows_natives_url), 0u);
    EXPECT_FALSE(fs::exists(root / "libraries/ca"));

    // Natives of this system land flat; manifests, texts and other systems' libraries do not.
    std::set<std::string> natives;
    for (const auto& e : fs::directory_iterator(root / "versions/1.20.1/natives")) natives.insert(e.path().filename());
    EXPECT_EQ(natives, (std::set<std::string>{"liblwjgl64.so", "libopenal.so", "liblwjgl.so"}));

    EXPECT_TRUE(fs::exists(root / "assets/indexes/legacy-test.json"));
    EXPECT_EQ(test::read_text(root / "assets/virtual/legacy-test/minecraft/sounds/ambient/cave/cave1.ogg"),
              "cave sound");
    EXPECT_EQ(test::read_text(root / "assets/virtual/legacy-test/pack.mcmeta"), "{\"pack\":{}}");
    const auto first_lines = dim_lines(app);
    EXPECT_EQ(first_lines, (std::vector<std::string>{"校验游戏本体与依赖库（共 4 项）", "校验资源文件（共 3 项）"}));

    const auto requests = mojang.server().requests().size();
    RecordingApp again;
    ASSERT_TRUE(complete_version(again.job(), test::instance_of(root.path(), "1.20.1")));
    EXPECT_EQ(mojang.server().requests().size(), requests) << "a complete version makes no request";
    EXPECT_EQ(dim_lines(again), first_lines);
    EXPECT_TRUE(again.payloads("progress").empty());
}

TEST_F(Completion, DamagedFilesAreFetchedAgain) {
    const json doc = mojang.sample_version("1.20.1");
    store("1.20.1", doc);
    ASSERT_TRUE(complete("1.20.1"));

    const std::string cave = sha1_hex("cave sound");
    const fs::path object = root / "assets/objects" / cave.substr(0, 2) / cave;
    const fs::path lib = root / "libraries/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar";
    const fs::path native = root / "versions/1.20.1/natives/liblwjgl.so";
    std::ofstream(object, std::ios::binary) << "CAVE SOUND";  // right size, wrong bytes
    std::ofstream(lib, std::ios::binary) << "BRIGADIER";
    std::ofstream(native, std::ios::binary) << "x";

    mojang.server().clear_log();
    ASSERT_TRUE(complete("1.20.1"));
    EXPECT_EQ(test::read_text(object), "cave sound");
    EXPECT_EQ(test::read_text(lib), "brigadier");
    EXPECT_EQ(test::read_text(native), "lwjgl3");
    EXPECT_EQ(mojang.file_requests(), 2u);
}

// The record of checked files lets an unchanged file skip its hash, and only such a file: a
// file written in place (same size, new write time) or replaced (new inode, same size and
// write time) is hashed again, and a damaged or foreign record vouches for nothing.
TEST_F(Completion, RecordOfCheckedFilesVouchesOnlyForUnchangedFiles) {
    store("1.20.1", mojang.sample_version("1.20.1"));
    ASSERT_TRUE(complete("1.20.1"));
    const fs::path record = root / "versions/1.20.1/.quarn-verified";
    ASSERT_TRUE(fs::exists(record));
    const fs::path lib = root / "libraries/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar";
    const std::string lib_url = "https://libraries.minecraft.net/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar";
    const std::string good = test::read_text(lib);

    auto set_mtime = [](const fs::path& p, const timespec& t) {
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    auto stat_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st;
    };
    // Vouches for the library's bytes as they are now, the way a check would have recorded it.
    auto vouch_for_current = [&](const std::string& owner) {
        VerifiedFiles forged(root.path(), owner);
        forged.add(lib.native(), sha1_hex(good), *platform::file_stamp(lib));
        ASSERT_TRUE(forged.save(record));
    };
    const struct {
        const char* name;
        std::function<void()> damage;
        bool fetched_again;
    } cases[] = {
        {"written in place, same size, new write time",
         [&] {
             const auto before = stat_of(lib);
             std::ofstream(lib, std::ios::binary | std::ios::in) << "B";  // same inode, same size
             set_mtime(lib, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec});
             EXPECT_EQ(stat_of(lib).st_ino, before.st_ino);
         },
         true},
        {"replaced by a file of the same size and write time",
         [&] {
             const auto before = stat_of(lib);
             const fs::path other = lib.parent_path() / "other";
             std::ofstream(other, std::ios::binary) << "BRIGADIER";
             set_mtime(other, before.st_mtim);
             fs::rename(other, lib);
             EXPECT_NE(stat_of(lib).st_ino, before.st_ino);
             EXPECT_EQ(stat_of(lib).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         },
         true},
        {"a record that vouches for the damaged file as it is now is believed",
         [&] {
             std::ofstream(lib, std::ios::binary) << "BRIGADIER";
             vouch_for_current("1.20.1");
         },
         false},
        {"the same record written for another version is ignored",
         [&] {
             std::ofstream(lib, std::ios::binary) << "BRIGADIER";
             vouch_for_current("1.20.2");
         },
         true},
        {"the same record with a damaged line is ignored",
         [&] {
             std::ofstream(lib, std::ios::binary) << "BRIGADIER";
             vouch_for_current("1.20.1");
             std::ofstream(record, std::ios::app) << "not a line of the record\n";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(complete("1.20.1"));  // everything valid again, and recorded
        ASSERT_EQ(test::read_text(lib), good);
        c.damage();
        const auto before = mojang.count(lib_url);
        ASSERT_TRUE(complete("1.20.1"));
        EXPECT_EQ(mojang.count(lib_url) - before, c.fetched_again ? 1u : 0u);
        EXPECT_EQ(test::read_text(lib) == good, c.fetched_again);
        if (!c.fetched_again) std::ofstream(lib, std::ios::binary) << "BRIGADIER!";  // the next case starts afresh
    }
}

// The assets do not wait for the libraries, yet the page sees the libraries' events first and
// the assets' after them, as when the two ran one after the other.
TEST_F(Completion, AssetsRunAlongsideLibrariesAndReportAfterThem) {
    const json doc = mojang.sample_version("1.20.1");
    const std::string cave = sha1_hex("cave sound");
    const std::string cave_url = "https://resources.download.minecraft.net/" + cave.substr(0, 2) + "/" + cave;
    std::atomic<bool> assets_while_libraries{false};
    mojang.server().on(FakeMojang::local_path("https://libraries.minecraft.net/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar"),
                       [&](const test::FakeRequest&) {
                           // Held until the asset object has been fetched (a fault: never).
                           assets_while_libraries = test::wait_until([&] { return mojang.count(cave_url) > 0; });
                           return test::FakeResponse::bytes("brigadier");
                       });
    store("1.20.1", doc);
    ASSERT_TRUE(complete("1.20.1"));
    EXPECT_TRUE(assets_while_libraries);

    std::vector<std::string> seen;  // "log: text" and "progress: task"
    for (const auto& e : app.events())
        seen.push_back(e.name == "log" ? "log: " + e.payload["text"].get<std::string>()
                                       : e.name + ": " + e.payload.value("task", ""));
    const auto at = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    const auto libraries_done = at("log: 下载依赖库完成");
    ASSERT_LT(libraries_done, static_cast<long>(seen.size()));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const bool asset_event = seen[i] == "progress: assets" || seen[i].starts_with("log: 校验资源文件") ||
                                 seen[i].starts_with("log: 下载资源文件");
        if (asset_event) {
            EXPECT_GT(static_cast<long>(i), libraries_done) << seen[i];
        }
        if (seen[i] == "progress: libraries") {
            EXPECT_LT(static_cast<long>(i), libraries_done);
        }
    }
    EXPECT_EQ(seen.back(), "log: 下载资源文件完成");
}

// When the libraries fail, the completion fails with their message and the assets' events,
// held back until then, are never sent.
TEST_F(Completion, FailedLibrariesHideTheAssetsEvents) {
    const json doc = mojang.sample_version("1.20.1");
    mojang.server().on(FakeMojang::local_path("https://libraries.minecraft.net/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar"),
                       test::FakeResponse::with_status(404));
    store("1.20.1", doc);
    auto r = complete("1.20.1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "下载依赖库：1 个文件没能下载，libraries.minecraft.net 上找不到请求的内容（HTTP 404），可尝试切换下载源后重试");
    for (const auto& e : app.events()) {
        EXPECT_NE(e.payload.value("task", ""), "assets");
        if (e.name == "log") {
            EXPECT_EQ(e.payload["text"].get<std::string>().find("资源"), std::string::npos) << e.payload;
        }
    }
}

TEST_F(Completion, ResourcesCopiesAndLoaderProfiles) {
    json vanilla = mojang.sample_version("1.6.4");
    const std::string a = R"({"hash":")" + sha1_hex("a") + R"(","size":1})";
    // A hash in capitals is kept as its text, and its object fetched once too.
    std::string upper_b = sha1_hex("b");
    for (char& c : upper_b) c = static_cast<char>(std::toupper(c));
    const std::string b = R"({"hash":")" + upper_b + R"(","size":1})";
    const std::string bytes = R"({"map_to_resources":true,"virtual":true,"objects":{"sound/a.ogg":)" + a +
                              R"(,"sound/same-as-a.ogg":)" + a + R"(,"sound/b.ogg":)" + b + R"(,"sound/same-as-b.ogg":)" + b +
                              R"(,"bad":{"hash":"x"},"none":{}}})";
    const std::string a_url = "https://resources.download.minecraft.net/" + sha1_hex("a").substr(0, 2) + "/" + sha1_hex("a");
    const std::string b_url = "https://resources.download.minecraft.net/" + upper_b.substr(0, 2) + "/" + upper_b;
    mojang.serve(a_url, "a");
    mojang.serve(b_url, "b");
    json index = mojang.serve("https://piston-meta.mojang.com/v1/packages/idx/pre-1.6.json", bytes);
    vanilla["assetIndex"] = index;  // no "id": the index is named by "assets", as in the game's arguments
    ASSERT_EQ(vanilla["assets"], "legacy-test");
    store("1.6.4", vanilla);
    store("loader", {{"id", "loader"}, {"inheritsFrom", "1.6.4"}, {"mainClass", "Loader"}});

    auto doc = complete("loader");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ((*doc)["jar"], "1.6.4");
    EXPECT_TRUE(fs::exists(root / "versions/1.6.4/1.6.4.jar"));
    EXPECT_FALSE(fs::exists(root / "versions/loader/loader.jar"));
    EXPECT_TRUE(fs::exists(root / "assets/indexes/legacy-test.json"));
    EXPECT_FALSE(fs::exists(root / "assets/indexes/legacy.json"));
    // The copies by name are where the game is told to look ("${game_assets}"), and in the
    // version's "resources" folder for an index that maps them there.
    for (const char* folder : {"assets/virtual/legacy-test", "versions/loader/resources"}) {
        EXPECT_EQ(test::read_text(root / folder / "sound/a.ogg"), "a") << folder;
        EXPECT_EQ(test::read_text(root / folder / "sound/same-as-a.ogg"), "a") << folder;
        EXPECT_EQ(test::read_text(root / folder / "sound/same-as-b.ogg"), "b") << folder;
        EXPECT_FALSE(fs::exists(root / folder / "bad")) << folder;
    }
    EXPECT_EQ(mojang.count(a_url), 1u) << "one object under two names is fetched once";
    EXPECT_EQ(mojang.count(b_url), 1u);
    EXPECT_TRUE(fs::exists(root / "versions/loader/natives/liblwjgl.so"));
    EXPECT_EQ(dim_lines(app)[1], "校验资源文件（共 4 项）");

    // An existing copy is left as it is.
    std::ofstream(root / "versions/loader/resources/sound/a.ogg") << "mine";
    ASSERT_TRUE(complete("loader"));
    EXPECT_EQ(test::read_text(root / "versions/loader/resources/sound/a.ogg"), "mine");
}

// The index is read as a JSON object holds it: of a repeated key the last value counts, a flag
// is on only when it is true, and only an object's own "hash" text and non-negative whole
// "size" are taken (nested values are not).
TEST_F(Completion, IndexIsReadAsAJsonObjectHoldsIt) {
    json vanilla = mojang.sample_version("1.7.2");
    const std::string res = "https://resources.download.minecraft.net/";
    auto object = [&](const std::string& bytes) {
        const std::string h = sha1_hex(bytes);
        mojang.serve(res + h.substr(0, 2) + "/" + h, bytes);
        return h;
    };
    const std::string a = object("a"), d = object("dd"), e = object("e"), g = object("g");
    const std::string text = R"({"objects": {"e.ogg": {"hash": ")" + e + R"("}},
        "virtual": true, "map_to_resources": 1,
        "objects": {
          "a.ogg": {"hash": "00"}, "a.ogg": {"size": 1, "hash": ")" + a + R"("},
          "b.ogg": {"hash": 5}, "c.ogg": "text",
          "d.ogg": {"extra": {"hash": "zz", "size": -1, "deep": [[{"hash": "00"}]]}, "hash": ")" + d + R"("},
          "g.ogg": {"size": -1, "hash": ")" + g + R"("}}})";
    json index = mojang.serve("https://piston-meta.mojang.com/v1/packages/idx/odd.json", text);
    index["id"] = "odd";
    vanilla["assetIndex"] = index;
    store("1.7.2", vanilla);
    ASSERT_TRUE(complete("1.7.2"));
    EXPECT_EQ(mojang.requests_under(res), 2u);
    EXPECT_EQ(test::read_text(root / "assets/virtual/odd/a.ogg"), "a");
    EXPECT_EQ(test::read_text(root / "assets/virtual/odd/d.ogg"), "dd");
    EXPECT_FALSE(fs::exists(root / "assets/virtual/odd/e.ogg"));
    EXPECT_FALSE(fs::exists(root / "assets/virtual/odd/g.ogg"));
    EXPECT_FALSE(fs::exists(root / "versions/1.7.2/resources"));
    EXPECT_EQ(dim_lines(app)[1], "校验资源文件（共 2 项）");
    // What has no hash, or a size that is no size, is left out, and the log says so.
    EXPECT_EQ(warn_lines(app), std::vector<std::string>{"资源索引中有 3 项没有可用的哈希或大小，已跳过"});

    // A damaged index is reported in the player's words: where the text stops being JSON.
    std::ofstream(root / "assets/indexes/odd.json", std::ios::trunc) << R"({"objects": {)";
    index["sha1"] = sha1_hex(R"({"objects": {)");
    index["size"] = 13;
    vanilla["assetIndex"] = index;
    store("1.7.2", vanilla);
    auto broken = complete("1.7.2");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "JSON 格式不正确（第 14 个字节处）");
    EXPECT_TRUE(broken.error().detail.starts_with("parse error")) << broken.error().detail;

    // And one nested deeper than any JSON from outside may be, like every such text.
    const std::string deep = R"({"objects": {}, "x": )" + std::string(300, '[') + std::string(300, ']') + "}";
    std::ofstream(root / "assets/indexes/odd.json", std::ios::trunc) << deep;
    index["sha1"] = sha1_hex(deep);
    index["size"] = deep.size();
    vanilla["assetIndex"] = index;
    store("1.7.2", vanilla);
    auto too_deep = complete("1.7.2");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "JSON 嵌套层数超过 256 层");
}

// Copies by name that no file system can make (a name of 100,000 characters, a path of 6,000) or
// that cannot be made where they go are left out and named in the log, never missing in silence;
// the objects themselves are fetched, and the other copies made.
TEST_F(Completion, CopiesThatCannotBeMadeAreLeftOutWithAWordInTheLog) {
    json vanilla = mojang.sample_version("1.7.2");
    const std::string res = "https://resources.download.minecraft.net/";
    const std::string a = sha1_hex("a");
    mojang.serve(res + a.substr(0, 2) + "/" + a, "a");
    const std::string object = R"({"hash": ")" + a + R"(", "size": 1})";
    std::string deep;
    while (deep.size() < 6000) deep += std::string(50, 'p') + "/";
    const std::string long_name(100000, 'n');
    const std::string text = R"({"virtual": true, "objects": {"ok.ogg": )" + object + R"(, ")" + long_name + R"(": )" + object +
                             R"(, ")" + deep + R"(x.ogg": )" + object + R"(, "blocked/x.ogg": )" + object + "}}";
    json index = mojang.serve("https://piston-meta.mojang.com/v1/packages/idx/names.json", text);
    index["id"] = "names";
    vanilla["assetIndex"] = index;
    store("1.7.2", vanilla);
    // A file where a folder of the copies should be.
    root.write("assets/virtual/names/blocked", "a file");
    auto done = complete("1.7.2");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(test::read_text(root / "assets/virtual/names/ok.ogg"), "a");
    EXPECT_EQ(mojang.requests_under(res), 1u);
    const auto warned = warn_lines(app);
    ASSERT_EQ(warned.size(), 2u) << ::testing::PrintToString(warned);
    EXPECT_TRUE(warned[0].starts_with("资源索引中有 2 个名称过长，无法按名称复制，已跳过（如 ")) << warned[0];
    EXPECT_LE(warned[0].size(), 300u);
    EXPECT_TRUE(warned[1].starts_with("1 个资源文件无法按名称复制，已跳过：")) << warned[1];
    EXPECT_NE(warned[1].find("blocked"), std::string::npos) << warned[1];
}

// An asset index weighs at most its cap: one declared past it is never asked for, and one that
// states no size stops arriving there (here 20 MB whose one character past ASCII would send it to
// the JSON library whole); neither is kept, and no object is fetched.
TEST_F(Completion, AnAssetIndexPastItsCapIsNeverFetchedOrRead) {
    json vanilla = mojang.sample_version("1.20.1");
    const std::string url = "https://piston-meta.mojang.com/v1/packages/idx/large.json";
    std::string large = "{\"objects\": {\"\xc3\xa9.ogg\": {\"hash\": \"" + sha1_hex("a") + "\"}}, \"pad\": \"";
    large.resize(20u << 20, 'p');
    large += "\"}";
    mojang.server().on(FakeMojang::local_path(url), test::FakeResponse::bytes(large));
    const std::pair<std::optional<std::uint64_t>, std::string> cases[] = {
        {std::uint64_t{1} << 30, "资源索引文件过大（超过 16 MB）"},
        {std::nullopt, "无法下载 large.json：文件超过 16 MB，已停止接收 (piston-meta.mojang.com)"},
    };
    for (const auto& [declared, message] : cases) {
        vanilla["assetIndex"] = {{"id", "large"}, {"url", url}};
        if (declared) vanilla["assetIndex"]["size"] = *declared;
        store("1.7.2", vanilla);
        mojang.server().clear_log();
        auto r = complete("1.7.2");
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().message, message);
        EXPECT_EQ(mojang.count(url), declared ? 0u : 1u) << message;
        EXPECT_EQ(mojang.requests_under("https://resources.download.minecraft.net/"), 0u);
        EXPECT_FALSE(fs::exists(root / "assets/indexes/large.json")) << message;
    }
}

TEST_F(Completion, NeverReplacesTheJarOfAnotherVersion) {
    store("1.20.1", mojang.sample_version("1.20.1"));
    store("mine", {{"id", "mine"}, {"mainClass", "Mine"}});
    std::ofstream(root / "versions/mine/mine.jar") << "a jar of its own";
    // Inherits the parent's client download, but its jar is another version's.
    store("points", {{"id", "points"}, {"inheritsFrom", "1.20.1"}, {"jar", "mine"}});
    auto doc = complete("points");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ((*doc)["jar"], "mine");
    EXPECT_EQ(test::read_text(root / "versions/mine/mine.jar"), "a jar of its own");

    // A jar that is named but missing is fetched; once there it is not replaced either.
    store("own", {{"id", "own"}, {"inheritsFrom", "1.20.1"}, {"jar", "own"}});
    ASSERT_TRUE(complete("own"));
    EXPECT_EQ(test::read_text(root / "versions/own/own.jar"), "client jar bytes");
    std::ofstream(root / "versions/own/own.jar") << "patched";
    ASSERT_TRUE(complete("own"));
    EXPECT_EQ(test::read_text(root / "versions/own/own.jar"), "patched");

    // The version the download belongs to still gets its damaged jar fetched again.
    std::ofstream(root / "versions/1.20.1/1.20.1.jar") << "damaged";
    ASSERT_TRUE(complete("1.20.1"));
    EXPECT_EQ(test::read_text(root / "versions/1.20.1/1.20.1.jar"), "client jar bytes");
}

TEST_F(Completion, WithoutAssetIndexStillUnpacksNatives) {
    json doc = mojang.sample_version("old");
    doc.erase("assetIndex");
    store("old", doc);
    ASSERT_TRUE(complete("old"));
    EXPECT_TRUE(fs::exists(root / "versions/old/natives/liblwjgl64.so"));
    EXPECT_FALSE(fs::exists(root / "assets"));
    EXPECT_EQ(dim_lines(app).size(), 1u);
}

TEST_F(Completion, PathsLeavingTheRootAreRefusedBeforeAnyWrite) {
    const json good = mojang.sample_version("1.20.1");
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        const char* message_part;
    };
    const Case cases[] = {
        {"library path with ..",
         [](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = "../../../escaped.jar"; }, "非法路径"},
        {"absolute library path",
         [&](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = (scratch / "escaped.jar").string(); },
         "非法路径"},
        {"maven coordinate with ..", [](json& d) { d["libraries"].push_back({{"name", "..:..:.."}}); }, "非法路径"},
        {"jar naming another folder", [](json& d) { d["jar"] = "../../escaped"; }, "版本名称不合法"},
        {"asset index id", [](json& d) { d["assetIndex"]["id"] = "../../../escaped"; }, "资源索引名称不合法"},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        json doc = good;
        c.spoil(doc);
        ASSERT_TRUE(write_version_json(fresh.path(), "v", doc));
        mojang.server().clear_log();
        auto r = complete_version(app.job(), test::instance_of(fresh.path(), "v"));
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.name << ": " << r.error().message;
        EXPECT_EQ(mojang.file_requests(), 0u) << c.name;
        EXPECT_FALSE(fs::exists(fresh.path().parent_path() / "escaped.jar")) << c.name;
        EXPECT_FALSE(fs::exists(scratch / "escaped.jar")) << c.name;
    }

    // Asset names and hashes are placed before any object is fetched.
    for (const char* objects : {R"({"../../../../escaped.ogg":{"hash":"0123456789abcdef0123456789abcdef01234567"}})",
                                R"({"ok.ogg":{"hash":"../../../escaped"}})"}) {
        TempDir fresh;
        json doc = good;
        doc["assetIndex"] = mojang.serve("https://piston-meta.mojang.com/v1/packages/idx/evil.json",
                                         std::string(R"({"virtual":true,"objects":)") + objects + "}");
        ASSERT_TRUE(write_version_json(fresh.path(), "v", doc));
        mojang.server().clear_log();
        auto r = complete_version(app.job(), test::instance_of(fresh.path(), "v"));
        ASSERT_FALSE(r) << objects;
        EXPECT_EQ(mojang.requests_under("https://resources.download.minecraft.net/"), 0u);
        EXPECT_FALSE(fs::exists(fresh.path() / "escaped.ogg"));
        EXPECT_FALSE(fs::exists(fresh.path().parent_path() / "escaped.ogg"));
        EXPECT_FALSE(fs::exists(fresh / "assets/escaped"));
    }
}

TEST_F(Completion, FoldersThePlayerLinkedAreFilledAndALinkToNothingIsRefused) {
    // Each folder the completion writes to, linked to a folder outside the root (libraries or
    // assets shared between game roots): the files land there.
    const json doc = mojang.sample_version("1.20.1");
    // (The sample's asset index holds no objects, so its objects and virtual folders stay empty.)
    const std::pair<const char*, bool> cases[] = {{"libraries", true},       {"assets", true},
                                                  {"assets/indexes", true},  {"assets/objects", false},
                                                  {"assets/virtual", false}, {"versions/v/natives", true}};
    for (const auto& [linked, filled] : cases) {
        TempDir fresh, outside;
        ASSERT_TRUE(write_version_json(fresh.path(), "v", doc));
        fs::create_directories((fresh / linked).parent_path());
        fs::create_directory_symlink(outside.path(), fresh / linked);
        auto r = complete_version(app.job(), test::instance_of(fresh.path(), "v"));
        ASSERT_TRUE(r) << linked << ": " << r.error().message;
        if (filled) {
            EXPECT_FALSE(fs::is_empty(outside.path())) << linked;
        }
        EXPECT_TRUE(fs::is_symlink(fresh / linked)) << linked;
    }
    // A link to a folder that is not there (a disk not mounted): nothing is written in its place.
    TempDir fresh;
    ASSERT_TRUE(write_version_json(fresh.path(), "v", doc));
    fs::create_directory_symlink(fresh / "unmounted", fresh / "libraries");
    mojang.server().clear_log();
    auto r = complete_version(app.job(), test::instance_of(fresh.path(), "v"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("路径经符号链接指向不存在的位置")) << r.error().message;
    EXPECT_FALSE(fs::exists(fresh / "unmounted"));
}

TEST(Natives, UnpackFlatAndKeepMatchingFiles) {
    TempDir root;
    root.write("libraries/n.jar", test::make_zip({{"lwjgl64.dll", "dll64"},
                                                  {"windows/x64/org/lwjgl/lwjgl.dll", "nested"},
                                                  {"LWJGL.DLL", "upper"},
                                                  {"META-INF/inside.so", "x"},
                                                  {"folder.so/", ""},
                                                  {"notes.txt", "t"},
                                                  {"mac/libjinput.jnilib", "j"},
                                                  {"libz.dylib", "z"}}));
    root.write("libraries/broken.jar", "not a zip");
    root.write("versions/v/natives/libz.dylib", "Z");        // same length: kept
    root.write("versions/v/natives/lwjgl64.dll", "old");  // other length: replaced
    const json doc = json::parse(R"({"libraries":[
        {"name":"a:broken:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
         "downloads":{"classifiers":{"natives-linux":{"path":"broken.jar"},"natives-windows":{"path":"broken.jar"}}}},
        {"name":"a:n:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
         "downloads":{"classifiers":{"natives-linux":{"path":"n.jar"},"natives-windows":{"path":"n.jar"}}}}]})");
    // A second name for the stale file shows whether it is replaced or overwritten in place.
    fs::create_hard_link(root / "versions/v/natives/lwjgl64.dll", root / "other-name.dll");
    RecordingApp app;
    Job job = app.job();
    ASSERT_TRUE(extract_natives(job, root.path(), "v", doc));
    EXPECT_EQ(test::read_text(root / "other-name.dll"), "old") << "a native is replaced whole, never rewritten in place";
    // The jar that is no archive is left out, and the log says which.
    std::vector<std::string> warned;
    for (const auto& line : app.payloads("log"))
        if (line["level"] == "warn") warned.push_back(line["text"]);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("broken.jar"), std::string::npos) << warned[0];

    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(root / "versions/v/natives"))
        got[e.path().filename()] = test::read_text(e.path());
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"lwjgl64.dll", "dll64"},
                                                       {"lwjgl.dll", "nested"},
                                                       {"LWJGL.DLL", "upper"},
                                                       {"libjinput.jnilib", "j"},
                                                       {"libz.dylib", "Z"}}));
}

// A member that cannot be read (here one packed by a method no reader knows) is left out with a
// word in the log that names it; the natives after it in the same jar are unpacked all the same.
TEST(Natives, AMemberThatCannotBeReadIsLeftOutAndTheOthersAreUnpacked) {
    TempDir root;
    const std::string packed = "packed by a method no reader knows";
    root.write("libraries/n.jar", test::raw_zip({{"lwjgl.so", packed, false, 0, 9, test::crc32_of(packed)},
                                                 {"libopenal.so", "after it"}}));
    const json doc = json::parse(R"({"libraries":[
        {"name":"a:n:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
         "downloads":{"classifiers":{"natives-linux":{"path":"n.jar"},"natives-windows":{"path":"n.jar"}}}}]})");
    RecordingApp app;
    Job job = app.job();
    ASSERT_TRUE(extract_natives(job, root.path(), "v", doc));
    EXPECT_EQ(test::entry_names(root / "versions/v/natives"), std::vector<std::string>{"libopenal.so"});
    EXPECT_EQ(test::read_text(root / "versions/v/natives/libopenal.so"), "after it");
    const auto warned = warn_lines(app);
    ASSERT_EQ(warned.size(), 1u) << ::testing::PrintToString(warned);
    EXPECT_NE(warned[0].find("lwjgl.so"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("不支持这种压缩方式"), std::string::npos) << warned[0];
}

// `mebibytes` MiB of zeros as one raw deflate stream of about a kilobyte a mebibyte: one block of
// them repeated (each block stands alone and refers back no further than the zeros before it).
std::string deflated_zeros(std::size_t mebibytes, std::uint32_t& crc) {
    const std::string zeros(1 << 20, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const auto pack = [&](int flush, bool input) {
        std::string out(64 << 10, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = input ? static_cast<uInt>(zeros.size()) : 0;
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, flush);
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    std::string stream = pack(Z_SYNC_FLUSH, true);
    const std::string again = pack(Z_SYNC_FLUSH, true);
    for (std::size_t i = 2; i < mebibytes; ++i) stream += again;
    stream += again + pack(Z_FINISH, false);
    deflateEnd(&zs);
    const auto one = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
    crc = 0;
    for (std::size_t i = 0; i < mebibytes; ++i) crc = static_cast<std::uint32_t>(crc32_combine(crc, one, zeros.size()));
    return stream;
}

// A native jar of a megabyte whose digest the document vouches for, holding a library that unpacks
// to 1.1 GiB of zeros: held to the limits of every unpack, it is refused before a byte of it is
// written, and the version's completion fails with a sentence that names it.
TEST(Natives, AJarPastTheLimitsOfEveryUnpackIsRefusedBeforeAnythingIsWritten) {
    TempDir root;
    constexpr std::size_t kMebibytes = 1100;
    std::uint32_t crc = 0;
    const std::string zeros = deflated_zeros(kMebibytes, crc);
    root.write("libraries/bomb.jar", test::raw_zip({{"ok.so", "small and fine"},
                                                    {"lwjgl.so", zeros, false, std::uint64_t{kMebibytes} << 20, 8, crc}}));
    const json doc = json::parse(R"({"libraries":[
        {"name":"a:bomb:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
         "downloads":{"classifiers":{"natives-linux":{"path":"bomb.jar"},"natives-windows":{"path":"bomb.jar"}}}}]})");
    RecordingApp app;
    Job job = app.job();
    const auto r = extract_natives(job, root.path(), "v", doc);
    ASSERT_FALSE(r);
    const std::uint64_t total = (std::uint64_t{kMebibytes} << 20) + std::string("small and fine").size();
    EXPECT_EQ(r.error().message, "无法解压本地库 bomb.jar：压缩包解压后的大小（" + std::to_string(total) +
                                     " 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压");
    EXPECT_EQ(test::entry_names(root / "versions/v/natives"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn::install
