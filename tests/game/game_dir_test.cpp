/*
 * Exercises the game-folder helpers. resolve_game_dir picks either the shared root or the
 * version's own folder, from the isolation setting and from where content already exists.
 * normalize_game_root tidies a root: it lifts nested .minecraft folders, moves loose worlds into
 * saves, and renames a version's document after its folder. looks_like_game_root keeps that
 * tidying away from folders that are not game roots. Each test builds a tree in a TempDir, runs
 * the helper and checks which files moved.
 */
#include "game/game_dir.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// "shared" always gives the root and "isolated" the version folder. "auto" gives the version
// folder while neither place holds content.
TEST(GameDir, IsolationRule) {
    TempDir root;
    const fs::path v = root / "versions/1.20";
    root.mkdir("versions/1.20/mods");  // exists but empty: counts as absent
    EXPECT_EQ(resolve_game_dir(root.path(), "1.20", "shared"), root.path());
    EXPECT_EQ(resolve_game_dir(root.path(), "1.20", "isolated"), v);
    EXPECT_EQ(resolve_game_dir(root.path(), "1.20", "auto"), v);  // nothing anywhere
    root.write("mods/a.jar", "");
    // Once the root has a mod, "auto", an empty value, differently cased text and unknown text all
    // give the root.
    for (const char* iso : {"auto", "", "Shared", "whatever"}) EXPECT_EQ(resolve_game_dir(root.path(), "1.20", iso), root.path()) << iso;
    root.write("versions/1.20/saves/w/level.dat", "");
    // Content in the version folder outweighs the root's mods under "auto".
    EXPECT_EQ(resolve_game_dir(root.path(), "1.20", "auto"), v);
    // Resolving creates no folder for any other version.
    EXPECT_FALSE(fs::exists(root / "versions/other"));
}

TEST(GameRoot, LiftsANestedRootAndMovesLooseWorlds) {
    TempDir root;
    root.write(".minecraft/versions/1.20/1.20.json", "{}");
    root.write(".minecraft/libraries/a.jar", "lib");
    root.write(".minecraft/saves/w1/level.dat", "w1");
    // The nested .minecraft's versions, libraries and saves move up into the root, and the emptied
    // .minecraft is removed.
    normalize_game_root(root.path());
    EXPECT_EQ(read_text(root / "versions/1.20/1.20.json"), "{}");
    EXPECT_EQ(read_text(root / "libraries/a.jar"), "lib");
    EXPECT_EQ(read_text(root / "saves/w1/level.dat"), "w1");
    EXPECT_FALSE(fs::exists(root / ".minecraft"));

    // In the second pass, only folders holding level.dat are candidates to move into saves.
    root.write("Loose World/level.dat", "loose");
    root.write("Config/level.dat", "a game folder, any case");
    root.write(".hidden/level.dat", "hidden");
    root.write("w1/level.dat", "name taken in saves");
    root.write("notes/readme.txt", "not a world");
    normalize_game_root(root.path());
    EXPECT_EQ(read_text(root / "saves/Loose World/level.dat"), "loose");
    EXPECT_FALSE(fs::exists(root / "Loose World"));
    // These stay because one matches a game folder name regardless of case, one is hidden, one
    // would clash with a save of the same name, and one has no level.dat.
    for (const char* stays : {"Config/level.dat", ".hidden/level.dat", "w1/level.dat", "notes/readme.txt"})
        EXPECT_TRUE(fs::exists(root / stays)) << stays;
    // The save already in saves is not overwritten by the loose folder of the same name.
    EXPECT_EQ(read_text(root / "saves/w1/level.dat"), "w1");
}

// Merging moves only what the root lacks: where both copies exist, the root's copy wins and the
// nested twin is left where it was.
TEST(GameRoot, MergeKeepsWhatIsAlreadyThere) {
    TempDir root;
    root.write("versions/1.20/1.20.json", "root copy");
    root.write(".minecraft/versions/1.20/1.20.json", "nested copy");
    root.write(".minecraft/versions/1.20/1.20.jar", "jar");
    root.write("Pack/.minecraft/versions/p/p.json", "{\"mainClass\":\"x\"}");
    root.write("Other/.minecraft/saves/keep.txt", "no versions: left alone");
    normalize_game_root(root.path());
    EXPECT_EQ(read_text(root / "versions/1.20/1.20.json"), "root copy");
    EXPECT_EQ(read_text(root / ".minecraft/versions/1.20/1.20.json"), "nested copy");  // its twin stays
    EXPECT_EQ(read_text(root / "versions/1.20/1.20.jar"), "jar");
    // A .minecraft one level down, inside Pack, is lifted because it holds versions; Pack itself
    // remains as a folder.
    EXPECT_TRUE(fs::exists(root / "versions/p/p.json"));
    EXPECT_TRUE(fs::is_directory(root / "Pack"));
    EXPECT_FALSE(fs::exists(root / "Pack/.minecraft"));
    // Other's .minecraft has no versions, so it is not lifted.
    EXPECT_TRUE(fs::exists(root / "Other/.minecraft/saves/keep.txt"));
}

// A version folder whose only loose document has another name gets that document renamed after the
// folder.
TEST(GameRoot, AdoptsAVersionJsonUnderTheFolderName) {
    TempDir root;
    root.write("versions/MyPack/fabric-loader-1.20.json", R"({"id":"fabric-loader-1.20","mainClass":"M","z":1})");
    root.write("versions/MyPack/fabric-loader-1.20.jar", "jar");
    root.write("versions/Meta/manifest.json", R"({"mainClass":"no"})");
    root.write("versions/Meta/MMC-PACK.JSON", R"({"libraries":[]})");
    root.write("versions/Own/Own.json", R"({"id":"Own"})");
    root.write("versions/Own/other.json", R"({"mainClass":"M"})");
    root.write("versions/Own/MyWorld/level.dat", "w");
    root.write("versions/Own/.minecraft/libraries/l.jar", "l");
    normalize_game_root(root.path());

    const json doc = json::parse(read_text(root / "versions/MyPack/MyPack.json"));
    // The id is rewritten to the folder's name and every other key is kept.
    EXPECT_EQ(doc, (json{{"id", "MyPack"}, {"mainClass", "M"}, {"z", 1}}));
    EXPECT_EQ(read_text(root / "versions/MyPack/MyPack.json"),
              "{\n  \"id\": \"MyPack\",\n  \"mainClass\": \"M\",\n  \"z\": 1\n}");
    // The jar takes the folder's name as well.
    EXPECT_EQ(read_text(root / "versions/MyPack/MyPack.jar"), "jar");
    EXPECT_FALSE(fs::exists(root / "versions/MyPack/fabric-loader-1.20.json"));
    // Meta holds two JSON files, one with a mainClass, and gets no Meta.json.
    EXPECT_FALSE(fs::exists(root / "versions/Meta/Meta.json"));
    // Own already has Own.json, so other.json is left untouched.
    EXPECT_EQ(read_text(root / "versions/Own/other.json"), R"({"mainClass":"M"})");
    // A world inside a version folder moves into that version's saves.
    EXPECT_TRUE(fs::exists(root / "versions/Own/saves/MyWorld/level.dat"));
    EXPECT_EQ(read_text(root / "libraries/l.jar"), "l");  // lifted into the root, not the version
}

TEST(GameRoot, LeavesLinksAndFoldersThatAreNoGameRootAlone) {
    // A symbolic link to a game folder is never followed or lifted.
    TempDir elsewhere, root;
    elsewhere.write("versions/x/x.json", "{}");
    elsewhere.write("World/level.dat", "w");
    root.mkdir("versions");
    // The root's .minecraft is a link to another folder; it must stay a link and nothing behind it
    // may move.
    fs::create_directory_symlink(elsewhere.path(), root / ".minecraft");
    fs::create_directory_symlink(elsewhere / "World", root / "LinkedWorld");
    normalize_game_root(root.path());
    EXPECT_TRUE(fs::is_symlink(root / ".minecraft"));
    EXPECT_TRUE(fs::is_symlink(root / "LinkedWorld"));
    // The linked world is not moved, so saves is never created.
    EXPECT_FALSE(fs::exists(root / "saves"));
    EXPECT_TRUE(fs::exists(elsewhere / "versions/x/x.json"));
    EXPECT_TRUE(fs::exists(elsewhere / "World/level.dat"));

    // Nor is a ".minecraft" that a folder of the root links to (another launcher's own game
    // folder): neither lifted into the root nor taken for a sign of a game root.
    TempDir other;
    other.write("versions/y/y.json", "{}");
    other.write("saves/Theirs/level.dat", "w");
    root.mkdir("Official");
    fs::create_directory_symlink(other.path(), root / "Official/.minecraft");
    normalize_game_root(root.path());
    EXPECT_TRUE(fs::exists(other / "versions/y/y.json"));
    EXPECT_TRUE(fs::exists(other / "saves/Theirs/level.dat"));
    EXPECT_FALSE(fs::exists(root / "versions/y"));
    TempDir linked_only;
    linked_only.mkdir("Official");
    fs::create_directory_symlink(other.path(), linked_only / "Official/.minecraft");
    // A linked .minecraft inside a subfolder is not a sign of a game root.
    EXPECT_FALSE(looks_like_game_root(linked_only.path()));

    // A home folder holding the official launcher's ".minecraft" and everything else.
    TempDir home;
    test::ScopedEnv env;
    // HOME points at the temporary home, so that folder is treated as the user's home.
    env.set("HOME", home.path().string());
    home.write(".minecraft/versions/1.20/1.20.json", "{}");
    home.write("Documents/World/level.dat", "w");
    home.write(".bashrc", "");
    // A folder of unrelated things, as when a path is half typed into the settings.
    TempDir games;
    games.write("Pack/.minecraft/versions/p/p.json", "{}");
    games.write("OtherGame/data.bin", "");
    games.write("World/level.dat", "w");
    // None of these is a game root, and normalizing them must change nothing; the checks below
    // confirm the home and games trees.
    for (const fs::path& p : {home.path(), games.path(), fs::path("/")}) {
        EXPECT_FALSE(looks_like_game_root(p)) << p;
        normalize_game_root(p);
    }
    EXPECT_TRUE(fs::exists(home / ".minecraft/versions/1.20/1.20.json"));
    EXPECT_FALSE(fs::exists(home / "versions"));
    EXPECT_TRUE(fs::exists(games / "Pack/.minecraft/versions/p/p.json"));
    EXPECT_TRUE(fs::exists(games / "World/level.dat"));
    // Even a home folder that happens to hold "versions" is not a root to tidy.
    home.mkdir("versions");
    // The HOME folder is refused even when it holds versions.
    EXPECT_FALSE(looks_like_game_root(home.path()));

    // A root that does not exist is not created.
    normalize_game_root(games / "not-yet");
    // Normalizing a missing root does not create it.
    EXPECT_FALSE(fs::exists(games / "not-yet"));
}

}  // namespace
}  // namespace quarn
