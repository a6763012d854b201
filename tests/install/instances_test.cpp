#include "install/instances.hpp"

#include <gtest/gtest.h>

#include "install/commands.hpp"
#include "support/temp_dir.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Instances, NameRule) {
    for (const char* ok : {"A", " B ", "1.20.1", "a.b", "名字", "x y", "Fabric 1.20.1", ".hidden"})
        EXPECT_TRUE(validate_instance_name(ok)) << ok;
    for (const char* bad : {"", "   ", ".", "..", "...", ". .", " . ", "\t.\n", "a/b", "a\\b", "a:b", "a*", "a?",
                            "a\"", "a<", "a>", "a|", "a..b", "../x"}) {
        auto r = validate_instance_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "实例名称不合法");
    }
}

TEST(Instances, DetectLoader) {
    struct Case {
        const char* doc;
        const char* loader;
        const char* version;
    };
    const Case cases[] = {
        {R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"net.fabricmc:fabric-loader:0.15.11"}]})", "Fabric",
         "0.15.11"},
        {R"({"libraries":[{"name":"org.quiltmc:quilt-loader:0.26.0"}]})", "Quilt", "0.26.0"},
        {R"({"libraries":[{"name":"net.neoforged:neoforge:20.4.80:universal"}]})", "NeoForge", "20.4.80"},
        {R"({"libraries":[{"name":"net.neoforged.fancymodloader:loader:2.0.7"}]})", "NeoForge", "2.0.7"},
        {R"({"libraries":[{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860"}]})", "Forge", "1.12.2-14.23.5.2860"},
        {R"({"libraries":[{"name":"net.minecraftforge:fmlloader:1.20.1-47.2.0"}]})", "Forge", "1.20.1-47.2.0"},
        {R"({"libraries":[{"name":"net.minecraftforge:forge"}]})", "Vanilla", ""},
        {R"({"libraries":[{"name":"net.minecraftforge:fmlloader"}]})", "Forge", ""},
        {R"({"libraries":[{"name":"net.minecraftforge:forge:47.1"},{"name":"net.fabricmc:fabric-loader:1"}]})", "Forge",
         "47.1"},
        {R"({"arguments":{"game":["--fml.forgeVersion","47.2.0"]}})", "Forge", "47.2.0"},
        {R"({"arguments":{"game":["--launchTarget",{"rules":[]},"--fml.neoForgeVersion",7,"20.4.1"]}})", "NeoForge",
         "20.4.1"},
        {R"({"arguments":{"game":["--fml.forgeVersion"]}})", "Vanilla", ""},
        {R"({"libraries":[5,{"name":7}],"arguments":"x"})", "Vanilla", ""},
        {R"([])", "Vanilla", ""},
    };
    for (const auto& c : cases) {
        const auto got = detect_loader(json::parse(c.doc));
        EXPECT_EQ(got.loader, c.loader) << c.doc;
        EXPECT_EQ(got.version, c.version) << c.doc;
    }
}

void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(Instances, ListsNewestFirstWithLoaderAndCounts) {
    TempDir root;
    root.write("versions/1.20.1/1.20.1.json", R"({"id":"1.20.1","type":"release"})");
    root.write("versions/fab/fab.json",
               R"({"inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.11"}]})");
    root.write("versions/forge/forge.json",
               R"({"clientVersion":"1.20.1","type":"snapshot","arguments":{"game":["--fml.forgeVersion","47.2.0"]}})");
    root.write("versions/nodoc/other.json", "{}");
    root.write("versions/broken/broken.json", "{");
    root.write("versions/loose.json", "{}");

    // fab: content in its own folder, so "auto" isolates it.
    for (const char* f : {"mods/a.jar", "mods/b.jar.disabled", "mods/C.JAR", "mods/notes.txt", "resourcepacks/p.zip",
                          "shaderpacks/s.ZIP", "screenshots/a.png", "screenshots/B.PNG", "screenshots/c.jpg",
                          "saves/w1/level.dat", "saves/w2/level.dat", "saves/file"})
        root.write(std::string("versions/fab/") + f, "");
    for (const char* d : {"mods/x.jar", "resourcepacks/folder", "screenshots/d.png"})
        root.mkdir(std::string("versions/fab/") + d);
    // The root's own game folders, used by the others under "auto" and by everyone under "shared".
    root.write("mods/root.jar", "");
    root.write("saves/w/level.dat", "");

    set_mtime(root / "versions/1.20.1/1.20.1.json", 3000);
    set_mtime(root / "versions/fab/fab.json", 2000);
    set_mtime(root / "versions/forge/forge.json", 1000);
    root.write("versions/1.20.1/.lastplayed", "");  // played just now

    auto listed = list_instances(root.path().string(), std::nullopt);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    const json got = *listed;
    EXPECT_EQ(got[0]["id"], "1.20.1");
    EXPECT_EQ(got[0]["game_version"], "1.20.1");
    EXPECT_EQ(got[0]["loader"], "Vanilla");
    EXPECT_EQ(got[0]["loader_version"], "");
    EXPECT_EQ(got[0]["mod_count"], 1);
    EXPECT_EQ(got[1]["id"], "forge");
    EXPECT_EQ(got[1]["game_version"], "1.20.1");
    EXPECT_EQ(got[1]["loader"], "Forge");
    EXPECT_EQ(got[1]["loader_version"], "47.2.0");
    EXPECT_EQ(got[1]["version_type"], "snapshot");
    EXPECT_EQ(got[2], json::parse(R"({"id":"fab","game_version":"1.20.1","loader":"Fabric","loader_version":"0.15.11",
        "version_type":"release","modified":)" + std::to_string((*listed)[2].modified) + R"(,
        "mod_count":3,"save_count":2,"pack_count":3,"shot_count":2})"));
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>((*listed)[0].modified), static_cast<double>(now), 5.0);
    EXPECT_NEAR(static_cast<double>((*listed)[2].modified), static_cast<double>(now - 2000), 5.0);

    auto shared = list_instances(root.path().string(), "shared");
    ASSERT_TRUE(shared);
    for (const auto& i : *shared) EXPECT_EQ(i.mod_count, 1u) << i.id;

    TempDir empty;
    EXPECT_TRUE(list_instances(empty.path().string(), std::nullopt)->empty());
}

TEST(Instances, Rename) {
    TempDir root;
    root.write("versions/A/A.json", R"({"id":"A","inheritsFrom":"1.20.1","jar":"1.20.1"})");
    root.write("versions/A/A.jar", "jar");
    root.write("versions/A/natives/x.so", "");
    root.write("versions/Taken/Taken.json", "{}");
    root.write("versions/List/List.json", "[1]");

    EXPECT_TRUE(rename_instance(root.path().string(), "A", "A"));
    ASSERT_TRUE(rename_instance(root.path().string(), "A", "  B "));
    EXPECT_FALSE(fs::exists(root / "versions/A"));
    EXPECT_EQ(test::read_text(root / "versions/B/B.json"),
              "{\n  \"id\": \"B\",\n  \"inheritsFrom\": \"1.20.1\",\n  \"jar\": \"1.20.1\"\n}");
    EXPECT_TRUE(fs::exists(root / "versions/B/B.jar"));
    EXPECT_TRUE(fs::exists(root / "versions/B/natives/x.so"));

    ASSERT_TRUE(rename_instance(root.path().string(), "List", "L2"));
    EXPECT_EQ(test::read_text(root / "versions/L2/L2.json"), "[1]");

    struct Case {
        const char* old_id;
        const char* new_id;
        const char* message;
    };
    const Case failures[] = {
        {"B", "Taken", "名称「Taken」已存在"},
        {"B", " Taken ", "名称「Taken」已存在"},
        {"B", "a?b", "实例名称不合法"},
        {"B", "x..y", "实例名称不合法"},
        {"B", " . ", "实例名称不合法"},
        {"../B", "C", "实例名称不合法"},
        {"Gone", "C", "重命名失败（游戏是否在运行？）: No such file or directory"},
    };
    for (const auto& c : failures) {
        auto r = rename_instance(root.path().string(), c.old_id, c.new_id);
        ASSERT_FALSE(r) << c.new_id;
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_TRUE(fs::exists(root / "versions/B/B.json"));
    EXPECT_TRUE(fs::exists(root / "versions/Taken/Taken.json"));
}

TEST(Instances, Delete) {
    TempDir root;
    root.write("versions/A/A.json", "{}");
    root.write("versions/A/natives/x.so", "");
    root.write("versions/B/B.json", "{}");
    root.write("libraries/lib.jar", "");

    for (const char* bad : {"..", ".", "", " ", ". .", "../versions", "B/..", "a/b", "A\\.."}) {
        auto r = delete_instance(root.path().string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "实例名称不合法");
    }
    ASSERT_TRUE(delete_instance(root.path().string(), "A"));
    EXPECT_FALSE(fs::exists(root / "versions/A"));
    EXPECT_TRUE(fs::exists(root / "versions/B/B.json"));
    EXPECT_TRUE(fs::exists(root / "libraries/lib.jar"));

    auto gone = delete_instance(root.path().string(), "A");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "删除失败（游戏是否仍在运行？）: No such file or directory");
}

}  // namespace
}  // namespace quarn::install
