/*
 * Tests version document loading. resolve_version reads versions/<id>/<id>.json under a root and
 * follows inheritsFrom up the chain. It merges each child over its parent with merge_parent and
 * sets a jar member. library_key gives the identity that lets a child's library replace its
 * parent's. Documents are written into a temporary root through put_version, and the tests check
 * merged results, the leading text of each failure message, and the merge rules case by case.
 */
#include "meta/version_json.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::meta {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Stores the document where resolve_version looks for it, keyed by folder name, not by any id
// inside the document.
void put_version(const TempDir& root, const std::string& id, const json& doc) {
    root.write("versions/" + id + "/" + id + ".json", doc.dump());
}

// The chain is pack, then fabric, then 1.20.1, and merging runs from the base upward, so each
// child's values override the ones accumulated below it.
TEST(VersionJson, ResolvesChainsFromTheBaseUp) {
    TempDir root;
    put_version(root, "1.20.1",
                {{"id", "renamed-elsewhere"},
                 {"mainClass", "net.minecraft.client.main.Main"},
                 {"assetIndex", {{"id", "5"}}},
                 {"libraries", {{{"name", "org.ow2.asm:asm:9.3"}}, {{"name", "com.mojang:brigadier:1.1.8"}}}},
                 {"arguments", {{"game", {"--username"}}, {"jvm", {"-Xss1M"}}}}});
    put_version(root, "fabric",
                {{"id", "fabric"},
                 {"inheritsFrom", "1.20.1"},
                 {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                 {"libraries", {{{"name", "org.ow2.asm:asm:9.6"}}, {{"name", "net.fabricmc:fabric-loader:0.15.11"}}}},
                 {"arguments", {{"game", {"--fabric"}}}}});
    put_version(root, "pack", {{"id", "pack"}, {"inheritsFrom", "fabric"}, {"type", "modpack"}});
    put_version(root, "own-jar", {{"jar", "1.20.1"}});

    auto base = resolve_version(root.path(), "1.20.1");
    ASSERT_TRUE(base) << base.error().message;
    // jar is taken from the base version's folder name, so a differing id inside the document does
    // not affect it.
    EXPECT_EQ((*base)["jar"], "1.20.1") << "the folder name, not the document's own id";
    EXPECT_EQ((*base)["id"], "renamed-elsewhere");
    // A document that already carries jar keeps that value.
    EXPECT_EQ(resolve_version(root.path(), "own-jar")->at("jar"), "1.20.1");

    auto pack = resolve_version(root.path(), "pack");
    ASSERT_TRUE(pack) << pack.error().message;
    // The resolved document no longer names a parent once the chain has been merged in.
    EXPECT_FALSE(pack->contains("inheritsFrom"));
    EXPECT_EQ((*pack)["id"], "pack");
    EXPECT_EQ((*pack)["jar"], "1.20.1");
    EXPECT_EQ((*pack)["type"], "modpack");
    EXPECT_EQ((*pack)["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
    EXPECT_EQ((*pack)["assetIndex"]["id"], "5");
    // fabric's asm 9.6 shares the key "org.ow2.asm:asm" with the base's 9.3, so it replaces it.
    // Child libraries come first, followed by the parent's survivors.
    EXPECT_EQ((*pack)["libraries"], json::parse(R"([{"name":"org.ow2.asm:asm:9.6"},
        {"name":"net.fabricmc:fabric-loader:0.15.11"},{"name":"com.mojang:brigadier:1.1.8"}])"));
    EXPECT_EQ((*pack)["arguments"], json::parse(R"({"game":["--username","--fabric"],"jvm":["-Xss1M"]})"));
}

// Each failure is checked by the start of its message. Cycles list the chain walked, a missing
// parent reports a read failure with its path, ids that climb out are rejected by name, and
// non-object, unparsable and non-UTF-8 files each fail with their own wording.
TEST(VersionJson, ResolutionFailures) {
    TempDir root;
    put_version(root, "a", {{"inheritsFrom", "b"}});
    put_version(root, "b", {{"inheritsFrom", "a"}});
    put_version(root, "self", {{"inheritsFrom", "self"}});
    put_version(root, "orphan", {{"inheritsFrom", "gone"}});
    put_version(root, "escape", {{"inheritsFrom", "../../outside"}});
    put_version(root, "list", json::array({1, 2}));
    put_version(root, "empty", nullptr);
    root.write("versions/broken/broken.json", "{\"id\": ");
    root.write("versions/latin1/latin1.json", "{\"id\": \"caf\xe9\"}");
    // A well-formed document outside the root that a "../" id would reach.
    root.write("outside/outside.json", "{}");
    // These files exist, so a refused "../" or ".." id cannot be put down to a missing file.
    root.write("versions/outside.json", "{}");

    // Builds the file path exactly as it appears inside the error messages.
    const auto vpath = [&](const char* id) { return (root / "versions" / id / (std::string(id) + ".json")).string(); };
    struct Case {
        const char* id;
        std::string message_start;
    };
    const Case cases[] = {
        {"a", "版本继承关系出现循环: a -> b -> a"},
        {"self", "版本继承关系出现循环: self -> self"},
        {"orphan", "读取 " + vpath("gone") + " 失败: 文件或文件夹不存在"},
        {"escape", "版本名称不合法: ../../outside"},
        {"..", "版本名称不合法: .."},
        {"list", "版本文件 " + vpath("list") + " 的内容不是 JSON 对象"},
        {"broken", "解析 " + vpath("broken") + " 失败: "},
        {"latin1", "读取 " + vpath("latin1") + " 失败: "},
    };
    for (const auto& c : cases) {
        auto r = resolve_version(root.path(), c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.id << ": " << r.error().message;
    }
    // A null document resolves as an empty object plus jar, unlike the list document, which fails.
    // Loading alone returns the null unchanged.
    EXPECT_EQ(*resolve_version(root.path(), "empty"), json({{"jar", "empty"}}));
    EXPECT_EQ(*load_version_json(root.path(), "empty"), json(nullptr));
}

// Merge rules. Libraries are keyed, with the child's first. Duplicates on one side are all kept,
// and a non-list child library value leaves the parent's. Argument lists append per name, and a
// non-list value counts as an empty list. A null or text arguments value keeps the parent's. Other
// members are replaced whole, inheritsFrom is dropped, and a non-object side gives the other side.
TEST(VersionJson, MergeParent) {
    struct Case {
        const char* name;
        const char* parent;
        const char* child;
        const char* merged;
    };
    const Case cases[] = {
        {"child library wins and comes first",
         R"({"libraries":[{"name":"x:y:1"},{"name":"org.ow2.asm:asm:9.3"},{"url":"nameless"}]})",
         R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"}]})",
         R"({"libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"x:y:1"},{"url":"nameless"}]})"},
        {"classifier makes another key", R"({"libraries":[{"name":"a:b:1:natives-windows"}]})",
         R"({"libraries":[{"name":"a:b:2"}]})", R"({"libraries":[{"name":"a:b:2"},{"name":"a:b:1:natives-windows"}]})"},
        {"duplicates on one side all stay", R"({"libraries":[{"name":"p:q:1"},{"name":"p:q:2"}]})",
         R"({"libraries":[{"name":"c:d:1"},{"name":"c:d:2"}]})",
         R"({"libraries":[{"name":"c:d:1"},{"name":"c:d:2"},{"name":"p:q:1"},{"name":"p:q:2"}]})"},
        {"child libraries not a list", R"({"libraries":[{"name":"p:q:1"}]})", R"({"libraries":"none"})",
         R"({"libraries":[{"name":"p:q:1"}]})"},
        {"arguments append per list", R"({"arguments":{"game":["x"],"jvm":["y"]}})", R"({"arguments":{"game":["z"]}})",
         R"({"arguments":{"game":["x","z"],"jvm":["y"]}})"},
        {"null arguments keep the parent's", R"({"arguments":{"game":["x"]}})", R"({"arguments":null})",
         R"({"arguments":{"game":["x"]}})"},
        {"text arguments without parent's", R"({})", R"({"arguments":"--demo"})", R"({"arguments":{}})"},
        {"new argument list over a non-list", R"({"arguments":{"jvm":5}})", R"({"arguments":{"jvm":["-a"],"game":7}})",
         R"({"arguments":{"jvm":["-a"],"game":[]}})"},
        {"other members replace whole", R"({"mainClass":"A","assetIndex":{"id":"1","url":"u"},"type":"release"})",
         R"({"mainClass":"B","assetIndex":{"id":"2"},"inheritsFrom":"p"})",
         R"({"mainClass":"B","assetIndex":{"id":"2"},"type":"release"})"},
        {"non-object parent", R"([1])", R"({"id":"c"})", R"({"id":"c"})"},
        {"non-object child", R"({"id":"p"})", R"("text")", R"({"id":"p"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_parent(json::parse(c.parent), json::parse(c.child)), json::parse(c.merged)) << c.name;
}

// The key is group:artifact plus the classifier when there is one. The version, any @ext and
// fields past the fourth are dropped. A name with fewer than three fields comes back unchanged,
// @ext included.
TEST(VersionJson, LibraryKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"net.fabricmc:fabric-loader:0.15.11", "net.fabricmc:fabric-loader"},
        {"org.lwjgl:lwjgl:3.3.1:natives-windows", "org.lwjgl:lwjgl:natives-windows"},
        {"a:b:1.0@zip", "a:b"},
        {"a:b:1:cls:extra", "a:b:cls"},
        {"a:b", "a:b"},
        {"plain@zip", "plain@zip"},
        {"", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(library_key(name), key) << name;
}

}  // namespace
}  // namespace quarn::meta
