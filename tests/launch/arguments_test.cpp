/*
 * Tests how a launch command line is put together from a version document. Fixture parses one of
 * the JSON documents and fills LaunchInputs for a Linux x64 machine and an offline account.
 * build() then runs build_class_path, launch_placeholders and build_command_line in that order,
 * because the placeholder table is built from the class path. The expected lists pin down the
 * fixed JVM flags, which version rules apply, how the window size and server are added, and how
 * placeholders are filled. The last tests cover how choose_heap and count_mod_jars size the heap
 * for modpacks.
 */
#include "launch/arguments.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::launch {
namespace {

using platform::OsInfo;
using Args = std::vector<std::string>;

// A newer-style document. It has a library that shares another's jar path, a Windows-only library
// and a library with no downloads. Its JVM values are guarded by rules, and one of them holds a
// non-string item; its game arguments are guarded by features.
const char* kModern = R"({
  "id": "1.20.1", "jar": "1.20.1", "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {"id": "5"},
  "libraries": [
    {"name": "a:one:1", "downloads": {"artifact": {"path": "a/one/1/one-1.jar"}}},
    {"name": "a:dup:1", "downloads": {"artifact": {"path": "a/one/1/one-1.jar"}}},
    {"name": "a:win:1", "downloads": {"artifact": {"path": "a/win/1/win-1.jar"}},
     "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    {"name": "a:two:1"}
  ],
  "arguments": {
    "jvm": [
      {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-XstartOnFirstThread"},
      {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-Dos=linux", 5]},
      "-Djava.library.path=${natives_directory}", "-cp", "${classpath}"
    ],
    "game": [
      "--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
      "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
      "--accessToken", "${auth_access_token}", "--userType", "${user_type}", "--versionType", "${version_type}",
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
       "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
      {"rules": [{"action": "allow", "features": {"has_quick_plays_support": true}}],
       "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}
    ]
  }
})";

// An older-style document whose game arguments are one text with a doubled space. It has no jar
// field, an assets name instead of an asset index, and a placeholder that no table fills.
const char* kLegacy = R"({
  "id": "1.8.9", "mainClass": "net.minecraft.client.main.Main", "assets": "1.8",
  "minecraftArguments": "--username ${auth_player_name}  --session ${auth_session} --assetsDir ${game_assets} --unknown ${nope}"
})";

struct Fixture {
    json doc;
    auth::Account account;
    LaunchInputs in;
    explicit Fixture(const char* document, std::string username = "Steve")
        : doc(json::parse(document)),
          in{doc, account, "/r", "v1", "/r/versions/v1", "/r/versions/v1/natives", {}, {}, {}, {}, OsInfo::linux_x64()} {
        // These fields are set after in was built, yet the expected arguments show them, so in
        // reads them from account; account must therefore be declared before in.
        account.kind = "offline";
        account.username = std::move(username);
        account.uuid = "uuid0";
        account.access_token = "SECRET";
    }
    // The "-javaagent:x.jar=y" argument is passed as an extra leading JVM argument, which is why
    // every expected list starts with it. The heap defaults to 2048 MB, giving -Xmx2048m.
    Args build(std::uint32_t heap = 2048) {
        auto cp = build_class_path(in);
        EXPECT_TRUE(cp) << cp.error().message;
        auto cl = build_command_line(in, launch_placeholders(in, *cp), {"-javaagent:x.jar=y"}, heap);
        EXPECT_TRUE(cl) << cl.error().message;
        return cl->args;
    }
};

TEST(CommandLine, ModernVersionWithEverythingFilledIn) {
    // The player name and the game folder are text that looks like placeholders, to show that
    // values put into the table are not expanded again.
    Fixture f(kModern, "${auth_session}");
    // Extra JVM text is split on runs of spaces and tabs, leading and trailing blanks are dropped,
    // and the text is not filled in either.
    f.in.extra_jvm = "  -Xss2m \t -Dkeep=${auth_session}  ";
    f.in.game_dir = "/games/${auth_access_token}";
    f.in.width = 1280;
    f.in.height = 720;
    // Traced: the Windows-only -XstartOnFirstThread and the Windows library are skipped on Linux.
    // The linux value keeps "-Dos=linux" and drops the number 5. one-1.jar appears once although
    // two libraries name it. a:two:1, which has no downloads, maps to a/two/1/two-1.jar under
    // /r/libraries. The client jar comes from the "jar" field, and the entries are joined with
    // ':'. The offline account gives userType mojang, and quick play is absent because no server
    // is set.
    const Args want = {
        "-javaagent:x.jar=y", "-Xmx6144m", "-XX:+UseG1GC", "-XX:-UseAdaptiveSizePolicy",
        "-XX:-OmitStackTraceInFastThrow", "-Dlog4j2.formatMsgNoLookups=true", "-Dstdout.encoding=UTF-8",
        "-Dstderr.encoding=UTF-8", "-Xss2m", "-Dkeep=${auth_session}", "-Dos=linux",
        "-Djava.library.path=/r/versions/v1/natives", "-cp",
        "/r/libraries/a/one/1/one-1.jar:/r/libraries/a/two/1/two-1.jar:/r/versions/1.20.1/1.20.1.jar",
        "net.minecraft.client.main.Main",
        // A name or folder that looks like a placeholder is passed as it is, never filled in.
        "--username", "${auth_session}", "--version", "v1", "--gameDir", "/games/${auth_access_token}",
        "--assetsDir", "/r/assets", "--assetIndex", "5", "--uuid", "uuid0", "--accessToken", "SECRET",
        "--userType", "mojang", "--versionType", "Quarn",
        "--width", "1280", "--height", "720"};
    // A heap of 6144 is passed here, giving -Xmx6144m.
    EXPECT_EQ(f.build(6144), want);
}

TEST(CommandLine, LegacyVersionSplitsItsArgumentText) {
    Fixture f(kLegacy);
    // The legacy text is split on spaces, and the double space yields no empty argument.
    // ${game_assets} becomes the virtual folder for the assets name 1.8, ${auth_session} gets the
    // access token, and the unknown ${nope} stays as written. With no "jar" field, the client jar
    // is named after the version v1.
    const Args want = {
        "-javaagent:x.jar=y", "-Xmx2048m", "-XX:+UseG1GC", "-XX:-UseAdaptiveSizePolicy",
        "-XX:-OmitStackTraceInFastThrow", "-Dlog4j2.formatMsgNoLookups=true", "-Dstdout.encoding=UTF-8",
        "-Dstderr.encoding=UTF-8", "-Djava.library.path=/r/versions/v1/natives", "-cp", "/r/versions/v1/v1.jar",
        "net.minecraft.client.main.Main", "--username", "Steve", "--session", "SECRET", "--assetsDir",
        "/r/assets/virtual/1.8", "--unknown", "${nope}"};
    EXPECT_EQ(f.build(), want);
}

// The arguments after the main class.
Args game_args(Fixture& f) {
    // Finds the first argument equal to mainClass, and everything after it counts as game
    // arguments. If mainClass is missing, the failure is noted and an empty list is returned, so
    // the caller's size checks fail instead of slicing past the end.
    Args all = f.build();
    const auto main = std::find(all.begin(), all.end(), f.doc["mainClass"].get<std::string>());
    EXPECT_NE(main, all.end());
    return main == all.end() ? Args{} : Args(main + 1, all.end());
}

TEST(CommandLine, WindowSizeAndServer) {
    // Each case gives the expected end of the game arguments in tail, so the earlier arguments
    // need not be listed.
    struct Case {
        const char* doc;
        std::optional<std::uint32_t> width, height;
        std::optional<std::string> server;
        Args tail;
    };
    // Traced: width alone adds --width plus a default height of 480, while height alone adds
    // nothing. The server is trimmed and gets port 25565 when none is given. The port is split off
    // at the last colon, so "::1:25566" gives host "::1". A blank server adds nothing. Newer
    // documents use --quickPlayMultiplayer with host:port instead of --server and --port.
    const Case cases[] = {
        {kLegacy, 1280, std::nullopt, std::nullopt, {"--width", "1280", "--height", "480"}},
        {kLegacy, std::nullopt, 720, std::nullopt, {"${nope}"}},
        {kLegacy, std::nullopt, std::nullopt, "  mc.example.net  ", {"--server", "mc.example.net", "--port", "25565"}},
        {kLegacy, std::nullopt, std::nullopt, "mc.example.net:25566", {"--server", "mc.example.net", "--port", "25566"}},
        {kLegacy, std::nullopt, std::nullopt, "::1:25566", {"--server", "::1", "--port", "25566"}},
        {kLegacy, std::nullopt, std::nullopt, "   ", {"${nope}"}},
        {kModern, std::nullopt, std::nullopt, " play.example ", {"--quickPlayMultiplayer", "play.example:25565"}},
        {kModern, std::nullopt, std::nullopt, "play.example:1", {"--quickPlayMultiplayer", "play.example:1"}},
    };
    for (const auto& c : cases) {
        Fixture f(c.doc);
        f.in.width = c.width;
        f.in.height = c.height;
        f.in.server = c.server;
        const Args got = game_args(f);
        ASSERT_GE(got.size(), c.tail.size());
        // Compares only the last tail.size() arguments; the cast turns the unsigned size into the
        // signed offset the iterator arithmetic takes.
        EXPECT_EQ(Args(got.end() - static_cast<long>(c.tail.size()), got.end()), c.tail) << c.server.value_or("");
    }

    // The version's own "--width" suppresses ours; its "--height" alone does not.
    Fixture own(R"({"mainClass": "M", "arguments": {"game": ["--width", "1"]}})");
    own.in.width = 1280;
    EXPECT_EQ(game_args(own), (Args{"--width", "1"}));
    Fixture height(R"({"mainClass": "M", "arguments": {"game": ["--height", "1"]}})");
    height.in.width = 1280;
    // The version's --height stays and ours follows it, with the default height 480 because only
    // the width is set.
    EXPECT_EQ(game_args(height), (Args{"--height", "1", "--width", "1280", "--height", "480"}));

    // Only the version's own arguments count: a player named "--width" (or a legacy version
    // whose argument text names the player there) keeps the window size.
    for (const char* doc : {kModern, kLegacy}) {
        // Here "--width" is the player name, so it reaches the arguments as a value and must not
        // count as the version asking for a width.
        Fixture named(doc, "--width");
        named.in.width = 1280;
        named.in.height = 720;
        const Args got = game_args(named);
        ASSERT_GE(got.size(), 4u) << doc;
        // The last four arguments are the added window size, with both dimensions given here.
        EXPECT_EQ(Args(got.end() - 4, got.end()), (Args{"--width", "1280", "--height", "720"})) << doc;
    }
}

TEST(CommandLine, NeedsAMainClassAndASafeJarName) {
    // A document without mainClass still yields a class path, but the command line step fails with
    // a message that mainClass is missing.
    Fixture f(R"({"arguments": {"game": []}})");
    auto cp = build_class_path(f.in);
    ASSERT_TRUE(cp);
    EXPECT_EQ(build_command_line(f.in, launch_placeholders(f.in, *cp), {}, 512).error().message,
              "版本 JSON 缺少 mainClass");
    // A jar name of ".." would place the client jar outside its version folder, so the class path
    // step itself refuses it.
    Fixture escape(R"({"mainClass": "M", "jar": ".."})");
    EXPECT_FALSE(build_class_path(escape.in));
}

TEST(Placeholders, FilledOnceFromLeftToRight) {
    // Filling is a single pass: a value that is put in, like a's "${b}", is not scanned again.
    const Placeholders table = {{"a", "${b}"}, {"b", "B"}, {"user_type", "msa"}};
    // Traced: the unterminated "x${b", the unknown "${zz}" and the empty "${}" stay as written. In
    // "${z${b}}" and "$${b}}" only the inner ${b} matches, and the surrounding characters are
    // copied unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},           {"${a}", "${b}"},        {"${b}${b}", "BB"},
        {"x${b", "x${b"},             {"${zz}", "${zz}"},      {"${z${b}}", "${zB}"},
        {"$${b}}", "$B}"},            {"${}", "${}"},          {"-D${user_type}=${b}", "-Dmsa=B"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(expand_placeholders(table, in), want) << in;

    Fixture f(kModern);
    f.account.kind = "microsoft";
    // The full table for a launch holds 23 names; the text "cp" is passed as the class path.
    const auto t = launch_placeholders(f.in, "cp");
    EXPECT_EQ(t.size(), 23u);
    // The microsoft account gives user_type msa, the Linux machine gives the ':' separator, and
    // with no width set, resolution_width falls back to 854.
    EXPECT_EQ(expand_placeholders(t, "${user_type} ${classpath_separator} ${launcher_version} ${resolution_width}"),
              "msa : 0.3.2 854");
}

TEST(HeapRule, RaisesSmallRequestsForLargeModpacks) {
    // Each case lists requested memory, mod jar count, expected heap and whether the heap was
    // raised. Traced: 4096 MB with 100 jars is raised to 6144, but 99 jars or 4097 MB leave it as
    // asked. A request of 0 becomes 512. 0 jars or 8192 MB stay as asked.
    const std::tuple<std::uint32_t, std::size_t, std::uint32_t, bool> cases[] = {
        {2048, 99, 2048, false}, {4096, 100, 6144, true}, {4097, 100, 4097, false},
        {0, 10, 512, false},     {1024, 0, 1024, false},  {8192, 500, 8192, false},
    };
    for (auto [memory, jars, heap, raised] : cases) {
        const auto got = choose_heap(memory, jars);
        EXPECT_EQ(got.mb, heap) << memory << " " << jars;
        EXPECT_EQ(got.raised_for_modpack, raised) << memory << " " << jars;
    }

    test::TempDir dir;
    // A mods folder that does not exist counts as zero.
    EXPECT_EQ(count_mod_jars(dir / "mods"), 0u);
    // Upper-case .JAR names count and .jar.disabled files do not. Of the folder named folder.jar
    // and the jar inside .superseded, the expected total of six admits exactly one.
    for (int i = 0; i < 5; ++i) dir.write("mods/m" + std::to_string(i) + ".JAR", "");
    for (int i = 0; i < 3; ++i) dir.write("mods/off" + std::to_string(i) + ".jar.disabled", "");
    dir.mkdir("mods/folder.jar");
    dir.mkdir("mods/.superseded");
    dir.write("mods/.superseded/old.jar", "");
    EXPECT_EQ(count_mod_jars(dir / "mods"), 6u);
}

}  // namespace
}  // namespace quarn::launch
