#include "install/complete.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "install/vanilla.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using test::FakeMojang;
using test::RecordingApp;
using test::TempDir;

std::vector<std::string> dim_lines(const RecordingApp& app) {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("log"))
        if (p["level"] == "dim") out.push_back(p["text"]);
    return out;
}

struct Completion : ::testing::Test {
    TempDir scratch, root;
    FakeMojang mojang{scratch.path()};
    RecordingApp app;

    Result<json> complete(const std::string& id) { return complete_version(app.job(), root.path(), id, "official"); }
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
    ASSERT_TRUE(complete_version(again.job(), root.path(), "1.20.1", "official"));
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

TEST_F(Completion, ResourcesCopiesAndLoaderProfiles) {
    json vanilla = mojang.sample_version("1.6.4");
    const std::string a = R"({"hash":")" + sha1_hex("a") + R"(","size":1})";
    const std::string bytes = R"({"map_to_resources":true,"virtual":true,"objects":{"sound/a.ogg":)" + a +
                              R"(,"sound/same-as-a.ogg":)" + a + R"(,"bad":{"hash":"x"},"none":{}}})";
    const std::string a_url = "https://resources.download.minecraft.net/" + sha1_hex("a").substr(0, 2) + "/" + sha1_hex("a");
    mojang.serve(a_url, "a");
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
        EXPECT_FALSE(fs::exists(root / folder / "bad")) << folder;
    }
    EXPECT_EQ(mojang.count(a_url), 1u) << "one object under two names is fetched once";
    EXPECT_TRUE(fs::exists(root / "versions/loader/natives/liblwjgl.so"));
    EXPECT_EQ(dim_lines(app)[1], "校验资源文件（共 2 项）");

    // An existing copy is left as it is.
    std::ofstream(root / "versions/loader/resources/sound/a.ogg") << "mine";
    ASSERT_TRUE(complete("loader"));
    EXPECT_EQ(test::read_text(root / "versions/loader/resources/sound/a.ogg"), "mine");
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
        auto r = complete_version(app.job(), fresh.path(), "v", "official");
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
        auto r = complete_version(app.job(), fresh.path(), "v", "official");
        ASSERT_FALSE(r) << objects;
        EXPECT_EQ(mojang.requests_under("https://resources.download.minecraft.net/"), 0u);
        EXPECT_FALSE(fs::exists(fresh.path() / "escaped.ogg"));
        EXPECT_FALSE(fs::exists(fresh.path().parent_path() / "escaped.ogg"));
        EXPECT_FALSE(fs::exists(fresh / "assets/escaped"));
    }
}

TEST_F(Completion, NothingIsWrittenThroughAFolderLinkedOutOfTheRoot) {
    // Each folder the completion writes to, planted as a link to a folder outside the root.
    const json doc = mojang.sample_version("1.20.1");
    for (const char* linked : {"libraries", "assets", "assets/indexes", "assets/objects", "assets/virtual",
                               "versions/v/natives"}) {
        TempDir fresh, outside;
        ASSERT_TRUE(write_version_json(fresh.path(), "v", doc));
        fs::create_directories((fresh / linked).parent_path());
        fs::create_directory_symlink(outside.path(), fresh / linked);
        auto r = complete_version(app.job(), fresh.path(), "v", "official");
        ASSERT_FALSE(r) << linked;
        EXPECT_TRUE(r.error().message.starts_with("路径经符号链接指向游戏目录之外")) << linked << ": " << r.error().message;
        EXPECT_TRUE(fs::is_empty(outside.path())) << linked;
    }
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
    extract_natives(root.path(), "v", doc);
    EXPECT_EQ(test::read_text(root / "other-name.dll"), "old") << "a native is replaced whole, never rewritten in place";

    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(root / "versions/v/natives"))
        got[e.path().filename()] = test::read_text(e.path());
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"lwjgl64.dll", "dll64"},
                                                       {"lwjgl.dll", "nested"},
                                                       {"LWJGL.DLL", "upper"},
                                                       {"libjinput.jnilib", "j"},
                                                       {"libz.dylib", "Z"}}));
}

}  // namespace
}  // namespace quarn::install
