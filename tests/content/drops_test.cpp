// Dropped files: what each path is, and the content items put into an instance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "content/commands.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

// Builds n zip members named "assets/f0", "assets/f1" and so on, each holding "x", except that the
// member at index at is given name instead. numbered(400, 249, "shaders/final.fsh") makes the
// shader file the 250th of 400 members, and the test below expects that archive to be a shader
// pack; at index 300, the 301st member, the same archive is expected to be a resource pack.
std::vector<std::pair<std::string, std::string>> numbered(std::size_t n, std::size_t at, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(i == at ? name : "assets/f" + std::to_string(i), "x");
    return out;
}

TEST(Drops, ContentItemsAreRecognisedInOrder) {
    test::TempDir dir;
    // The one message expected whenever nothing in the drop is recognised, both when every path is
    // unusable and when there are no paths.
    const std::string unrecognised = "未识别的文件格式（支持拖入 .mrpack / .zip 整合包、.jar 模组、光影、材质包或地图存档）";
    // C holds a level.dat and so is expected as a world; NoWorld is an empty folder and notes.txt
    // is plain text, and both are expected to be left out of the plan.
    dir.write("C/level.dat", "l");
    dir.mkdir("NoWorld");
    dir.write("notes.txt", "t");
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> members;
        std::string kind;
    };
    // Each archive's expected kind comes from its members: a pack.mcmeta makes a resource pack, a
    // level.dat one folder down makes a world even when the folder is written with a backslash and
    // follows a shaders member, and a .mrpack with no index is taken as a resource pack.
    const std::vector<Case> archives = {
        {"b.zip", {{"pack.mcmeta", "{}"}}, "resourcepacks"},
        {"s.zip", numbered(400, 249, "shaders/final.fsh"), "shaderpacks"},
        {"late.zip", numbered(400, 300, "shaders/final.fsh"), "resourcepacks"},
        {"w.zip", {{"shaders/x", "x"}, {"World\\level.dat", "l"}}, "world"},
        {"plain.mrpack", {{"readme.txt", "x"}}, "resourcepacks"},
    };
    // a.jar and, below, MOD.JAR are never written, so a path ending in .jar in either letter case
    // is expected to be taken as a mod from its name alone.
    PathArgs paths{FsText((dir / "a.jar").string())};
    json expected = json::array({{{"path", (dir / "a.jar").string()}, {"file_name", "a.jar"}, {"kind", "mods"}}});
    for (const Case& c : archives) {
        const fs::path p = dir.write(c.file, test::make_zip(c.members));
        paths.emplace_back(p.string());
        expected.push_back({{"path", p.string()}, {"file_name", c.file}, {"kind", c.kind}});
    }
    // The expected items follow the dropped order; NoWorld and notes.txt add nothing to them.
    for (const std::string extra : {"C", "MOD.JAR", "NoWorld", "notes.txt"}) paths.emplace_back((dir / extra).string());
    expected.push_back({{"path", (dir / "C").string()}, {"file_name", "C"}, {"kind", "world"}});
    expected.push_back({{"path", (dir / "MOD.JAR").string()}, {"file_name", "MOD.JAR"}, {"kind", "mods"}});

    auto plan = inspect_drop(paths);
    ASSERT_TRUE(plan) << plan.error().message;
    // With no modpack among the paths, the plan's mode is "assets" and its items hold every
    // recognised path in drop order.
    EXPECT_EQ(json(*plan), (json{{"mode", "assets"}, {"items", expected}}));
    EXPECT_EQ(inspect_drop({FsText((dir / "NoWorld").string()), FsText((dir / "notes.txt").string())}).error().message,
              unrecognised);
    EXPECT_EQ(inspect_drop({}).error().message, unrecognised);
}

TEST(Drops, ADamagedArchiveIsSaidToBeDamagedWhenNothingElseIsUsable) {
    test::TempDir dir;
    // Only the first half of a valid .mrpack is written, so the file starts like a zip but cannot
    // be read as one.
    const std::string whole = test::make_zip({{"modrinth.index.json", R"({"dependencies": {"minecraft": "1.20.1"}})"}});
    const fs::path cut = dir.write("broken.mrpack", whole.substr(0, whole.size() / 2));
    const fs::path text = dir.write("notes.zip", "not an archive");
    const fs::path jar = dir.write("a.jar", "a");
    const fs::path other = dir.write("readme.txt", "t");

    // A damaged .mrpack and a damaged .zip are named with different words, as the next case shows.
    EXPECT_EQ(inspect_drop({FsText(cut.string())}).error().message, "整合包「broken.mrpack」已损坏或不完整，无法读取");
    // The first damaged archive is named, whatever else unusable was dropped with it.
    EXPECT_EQ(inspect_drop({FsText(other.string()), FsText(text.string()), FsText(cut.string())}).error().message,
              "压缩包「notes.zip」已损坏或不完整，无法读取");
    // Beside something usable the damaged archive is left out, as any unknown file is.
    auto plan = inspect_drop({FsText(cut.string()), FsText(jar.string())});
    ASSERT_TRUE(plan) << plan.error().message;
    // Only the jar becomes an item; the cut archive leaves no trace in the plan.
    EXPECT_EQ(json(*plan)["items"].size(), 1u);
}

// Each case puts a modpack between two jars that do not exist; the plan is expected to be the
// modpack's alone, with mode "modpack", its path and four preview fields, and no item for either
// jar.
TEST(Drops, TheFirstModpackEndsTheWalkAndShowsEachFormatInItsOwnWords) {
    test::TempDir dir;
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> members;
        json plan;
    };
    // The loader shown follows a fixed order, not the member's key order: NeoForge wins over
    // Forge, Forge over Quilt. Missing names fall back to a default for each format, a CurseForge
    // loader is shown as its id, MCBBS and Quarn loaders are upper-cased, and an optifine addon
    // alone counts as vanilla. A manifest.json without a minecraft member beside mcbbs.packmeta is
    // read as MCBBS.
    const std::vector<Case> cases = {
        {"pack.zip",
         {{"modrinth.index.json", R"({"name": "Speedy", "dependencies": {"minecraft": "1.20.1", "forge": "1", "neoforge": "2"}})"}},
         {{"suggested_name", "Speedy"}, {"format", "Modrinth (.mrpack)"}, {"game_version", "1.20.1"}, {"loader", "NeoForge"}}},
        // The preview names Forge before Quilt, whatever the member holds.
        {"quilt.mrpack",
         {{"modrinth.index.json", R"({"dependencies": {"quilt-loader": "0.26.0", "forge": 1}})"}},
         {{"suggested_name", "Modpack"}, {"format", "Modrinth (.mrpack)"}, {"game_version", ""}, {"loader", "Forge"}}},
        {"plain.mrpack",
         {{"modrinth.index.json", R"({"dependencies": {"minecraft": "1.20.1"}})"}},
         {{"suggested_name", "Modpack"}, {"format", "Modrinth (.mrpack)"}, {"game_version", "1.20.1"}, {"loader", "原版"}}},
        {"cf.zip",
         {{"manifest.json", R"({"minecraft": {"version": "1.20.1", "modLoaders": [{"id": "neoforge-47.1.0"}]}})"}},
         {{"suggested_name", "CF-Modpack"}, {"format", "CurseForge 整合包"}, {"game_version", "1.20.1"}, {"loader", "neoforge-47.1.0"}}},
        {"mcbbs.zip",
         {{"manifest.json", R"({"name": "no minecraft member"})"},
          {"mcbbs.packmeta", R"({"addons": [{"id": "game", "version": "1.19.2"}, {"id": "fabric", "version": "0.14.9"}]})"}},
         {{"suggested_name", "MCBBS-Pack"}, {"format", "MCBBS / HMCL 整合包"}, {"game_version", "1.19.2"}, {"loader", "FABRIC"}}},
        {"vanilla-mcbbs.zip",
         {{"mcbbs.packmeta", R"({"name": "V", "addons": [{"id": "game", "version": "1.19.2"}, {"id": "optifine", "version": "1"}]})"}},
         {{"suggested_name", "V"}, {"format", "MCBBS / HMCL 整合包"}, {"game_version", "1.19.2"}, {"loader", "原版"}}},
        {"own.quarn.zip",
         {{"quarn-pack.json", R"({"name": "Mine", "game_version": "1.20.1", "loader": "forge"})"}},
         {{"suggested_name", "Mine"}, {"format", "Quarn 整合包"}, {"game_version", "1.20.1"}, {"loader", "FORGE"}}},
        {"bare.quarn.zip",
         {{"quarn-pack.json", R"({"game_version": "1.20.1"})"}},
         {{"suggested_name", "Quarn-Pack"}, {"format", "Quarn 整合包"}, {"game_version", "1.20.1"}, {"loader", "VANILLA"}}},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.write(c.file, test::make_zip(c.members));
        auto plan = inspect_drop({FsText((dir / "x.jar").string()), FsText(p.string()), FsText((dir / "y.jar").string())});
        ASSERT_TRUE(plan) << plan.error().message;
        json want{{"mode", "modpack"}, {"path", p.string()}};
        // Copies the case's fields in beside mode and path, so the whole plan is compared, not
        // only the preview fields.
        for (auto it = c.plan.begin(); it != c.plan.end(); ++it) want[it.key()] = *it;
        EXPECT_EQ(json(*plan), want);
    }
}

TEST(Drops, AppliedItemsAreCountedAndAWorldNeverMergesIntoAnother) {
    test::TempDir dir;
    const fs::path game = dir / "root/versions/1.20.1";
    // The saves folder already holds C, so dropping another C is expected to land in C_2 with the
    // old world untouched; Castle.zip is unpacked into a world named after the archive.
    dir.write("root/versions/1.20.1/saves/C/level.dat", "old");
    dir.write("in/C/level.dat", "new");
    const fs::path a = dir.write("in/a.jar", "a");
    const fs::path b = dir.write("in/b.jar", "b");
    const fs::path w = dir.write("in/Castle.zip", test::make_zip({{"level.dat", "zip"}}));
    auto summary = apply_drop_assets((dir / "root").string(), "1.20.1",
                                     {{FsText(a.string()), "mods"}, {FsText((dir / "in/C").string()), "world"},
                                      {FsText(b.string()), "mods"}, {FsText(w.string()), "world"}});
    ASSERT_TRUE(summary) << summary.error().message;
    // The summary counts the items of each kind: two jars and two worlds.
    EXPECT_EQ(*summary, "2 个模组、2 个地图存档");
    EXPECT_EQ(test::read_text(game / "mods/b.jar"), "b");
    EXPECT_EQ(test::read_text(game / "saves/C/level.dat"), "old");
    EXPECT_EQ(test::read_text(game / "saves/C_2/level.dat"), "new");
    EXPECT_EQ(test::read_text(game / "saves/Castle/level.dat"), "zip");

    // A kind the preview never gives is passed over beside known ones; a call with nothing
    // else is the error, and so is one with nothing at all.
    const std::string root = (dir / "root").string();
    // The instance Other has no folder before this call; its mods folder is made for the jar, and
    // the datapacks entry is passed over without making a folder.
    auto skipped = apply_drop_assets(root, "Other", {{FsText(a.string()), "mods"}, {FsText(b.string()), "datapacks"}});
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(*skipped, "1 个模组");
    EXPECT_EQ(test::read_text(dir / "root/versions/Other/mods/a.jar"), "a");
    EXPECT_FALSE(fs::exists(dir / "root/versions/Other/datapacks"));
    // The ESC and U+202E are dropped from the kind when it is echoed back, leaving
    // "data[31mpacks", so the message cannot colour or reverse the text around it.
    auto unknown = apply_drop_assets(root, "Third", {{FsText(b.string()), "data\x1b[31mpacks\u202e"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "无法导入「b.jar」：不支持的类型「data[31mpacks」");
    // An empty call is an error too, and neither failing call makes the Third instance's mods
    // folder.
    auto nothing = apply_drop_assets(root, "Third", {});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, "没有可以导入的文件");
    EXPECT_FALSE(fs::exists(dir / "root/versions/Third/mods"));
}

TEST(Drops, OnlyRegularFilesAreRead) {
    test::TempDir dir;
    const fs::path fifo = dir / "in/pipe.jar";
    fs::create_directories(fifo.parent_path());
    // A FIFO with no writer: opening it for reading would block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path root = dir.mkdir("root");
    // A FIFO would wait for a writer forever; /dev/zero never ends.
    for (const auto& [path, kind] : std::vector<std::pair<std::string, std::string>>{
             {fifo.string(), "mods"}, {fifo.string(), "world"}, {"/dev/zero", "resourcepacks"}, {"/dev/zero", "world"}}) {
        // Each path and kind is tried alone, so every refusal must come from that one entry.
        auto r = apply_drop_assets(root.string(), "1.20.1", {{FsText(path), kind}});
        ASSERT_FALSE(r) << path << " " << kind;
        EXPECT_NE(r.error().message.find("不是普通文件"), std::string::npos) << r.error().message;
    }
    // No target folder may gain an entry from any refused call; "saves" is checked for the world
    // kind.
    for (const char* kind : {"mods", "resourcepacks", "saves"}) {
        std::error_code ec;
        const fs::path folder = root / "versions/1.20.1" / kind;
        // The error_code overload keeps is_empty from throwing; the exists check already
        // short-circuits a missing folder.
        EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder, ec)) << kind;
    }
}

}  // namespace
}  // namespace quarn::content
