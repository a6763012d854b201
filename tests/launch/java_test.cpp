/*
 * Tests how Java runtimes are found and chosen. parse_java_version reads the quoted version from
 * java -version text, and pick_java picks a runtime for a needed major. prefer_javaw swaps
 * java.exe for javaw.exe when one exists. scan_java_installs probes candidate executables from a
 * root folder and from JavaPlaces, drops failures and repeats, and orders the rest. The scan tests
 * use shell scripts that answer like java and log each run, so the number of probes can be
 * counted.
 */
#include "launch/java.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "support/temp_dir.hpp"

namespace quarn::launch {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

TEST(JavaVersionText, ReadsTheQuotedVersionAndItsMajor) {
    // Traced: for a 1.x version, the major is the part after "1." (1.8.0_392 gives 8, 1.7 gives
    // 7); otherwise it is the leading digits (17.0.9 gives 17, 9-ea gives 9). Earlier lines, such
    // as a _JAVA_OPTIONS notice, and CRLF line ends are skipped. A missing pair of quotes, no
    // leading digits, or a number too large for the major all fail.
    const std::pair<const char*, std::optional<std::pair<const char*, unsigned>>> cases[] = {
        {"java version \"1.8.0_392\"\nJava(TM) SE Runtime", std::pair{"1.8.0_392", 8u}},
        {"Picked up _JAVA_OPTIONS: -Dx\r\nopenjdk version \"17.0.9\" 2023-10-17\r\n", std::pair{"17.0.9", 17u}},
        {"openjdk version \"21\" 2023-09-19 LTS", std::pair{"21", 21u}},
        {"openjdk version \"9-ea\"", std::pair{"9-ea", 9u}},
        {"openjdk version \"1.7\"", std::pair{"1.7", 7u}},
        {"openjdk version 11.0.2", std::nullopt},           // no quotes
        {"openjdk version \"11.0.2", std::nullopt},          // one quote
        {"openjdk version \"ea-11\"", std::nullopt},         // no leading digits
        {"openjdk version \"99999999999\"", std::nullopt},   // does not fit
        {"no such line\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_java_version(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (!want) continue;
        EXPECT_EQ(got->version, want->first) << text;
        EXPECT_EQ(got->major, want->second) << text;
    }
}

TEST(PickJava, PrefersTheExactMajorThenTheNearestNewerOne) {
    // Two runtimes share major 17, and /j17a is listed first.
    const std::vector<JavaInfo> list = {
        {"/j21", "21", 21}, {"/j17a", "17.0.9", 17}, {"/j17b", "17.0.1", 17}, {"/j8", "1.8.0_392", 8}};
    // Traced: 17 takes the first exact match, /j17a. 16 and 9 have no exact match and take the
    // smallest newer major, 17. 0 takes 8. 22 is above every entry and finds nothing.
    const std::pair<unsigned, std::optional<std::string>> cases[] = {
        {17, "/j17a"}, {16, "/j17a"}, {8, "/j8"}, {21, "/j21"}, {22, std::nullopt}, {0, "/j8"}, {9, "/j17a"}};
    for (const auto& [major, want] : cases) EXPECT_EQ(pick_java(list, major), want) << major;
    EXPECT_EQ(pick_java({}, 8), std::nullopt);
}

TEST(PreferJavaw, TakesTheWindowlessTwinOnlyWhenItExists) {
    TempDir dir;
    // JAVA.EXE is matched without regard to case; its folder also holds javaw.exe, so that is what
    // is returned.
    const auto with = dir.write("a/bin/JAVA.EXE", "");
    dir.write("a/bin/javaw.exe", "");
    const auto alone = dir.write("b/bin/java.exe", "");
    const auto linux = dir.write("c/bin/java", "");
    EXPECT_EQ(prefer_javaw(with.string()), (dir / "a/bin/javaw.exe").string());
    // A path that already names javaw.exe stays as it is, and so do a java.exe with no twin and a
    // Linux java.
    EXPECT_EQ(prefer_javaw((dir / "a/bin/javaw.exe").string()), (dir / "a/bin/javaw.exe").string());
    EXPECT_EQ(prefer_javaw(alone.string()), alone.string());
    EXPECT_EQ(prefer_javaw(linux.string()), linux.string());
}

// A stand-in `java` that prints the given version line and notes each run in runs.log.
fs::path fake_java(const TempDir& dir, const std::string& rel, const std::string& line) {
    // The script logs one run line to runs.log, then prints the given line on stderr, where java
    // -version writes it.
    const auto p = dir.write(rel, "#!/bin/sh\necho run >> '" + (dir / "runs.log").string() + "'\necho '" + line +
                                      "' >&2\n");
    // owner_all makes the script executable, so the scan can run it.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(JavaScan, FindsOrdersAndDeduplicatesWaitsForASlowProbeAndStopsAHangingOne) {
    TempDir dir;
    fake_java(dir, "root/runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java",
              "openjdk version \"17.0.8\" 2023-07-18");
    fake_java(dir, "home/bin/java", "java version \"1.8.0_392\"");
    fake_java(dir, "vendor/jdk-17/bin/java", "openjdk version \"17.0.9\"");
    const auto j21 = fake_java(dir, "vendor/jdk-21/bin/java", "openjdk version \"21\" 2023-09-19");
    fake_java(dir, "vendor/unquoted/bin/java", "openjdk version 11.0.2");
    // This script sleeps far past any time limit given to the scan.
    const auto hang = dir.write("vendor/hanging/bin/java", "#!/bin/sh\nsleep 100000\n");
    fs::permissions(hang, fs::perms::owner_all);
    // A runtime that works for longer than the probe's idle time before it answers, as one does
    // on a busy machine.
    const auto slow = dir.write("vendor/slow/bin/java",
                                "#!/bin/sh\nend=$(( $(date +%s%N) + 4000000000 ))\n"
                                "while [ \"$(date +%s%N)\" -lt \"$end\" ]; do :; done\n"
                                "echo run >> '" + (dir / "runs.log").string() + "'\n"
                                "echo 'openjdk version \"11.0.2\"' >&2\n");
    // The slow script busy-loops for 4 s, twice the 2 s idle time given to the scan, before it
    // logs its run and answers.
    fs::permissions(slow, fs::perms::owner_all);
    // A plain file beside the runtime folders is not a runtime and must be passed over.
    dir.write("vendor/not-a-runtime", "");
    // Same version 17.0.9 as vendor/jdk-17.
    fake_java(dir, "other-vendor/copy-17/bin/java", "openjdk version \"17.0.9\"");  // same version again
    fake_java(dir, "path1/java", "openjdk version \"17.0.10\"");
    dir.mkdir("path2");
    fs::create_symlink(j21, dir / "path2/java");  // the same file by another route

    platform::JavaPlaces places;
    places.java_home = dir / "home";
    // A missing vendor folder and a missing PATH entry must be skipped without failing the scan.
    places.vendor_dirs = {dir / "vendor", dir / "missing", dir / "other-vendor"};
    places.path_dirs = {dir / "path1", dir / "path2", dir / "path3"};

    // The hanging one never ends by itself: the scan returns only because it was stopped.
    const auto found = scan_java_installs(dir / "root", places, {std::chrono::seconds(2), std::chrono::seconds(60)});

    std::vector<std::pair<std::string, std::string>> got;
    // Paths are made relative to the temporary folder, so the expected list does not depend on
    // where that folder was made.
    for (const auto& j : found) got.emplace_back(fs::relative(j.path, dir.path()).string(), j.version);
    // Majors fall in order. The unquoted 11.0.2 fails to parse and is dropped, and the copy of
    // 17.0.9 is dropped as a repeat. The symlinked 21 appears once, the hanging probe yields
    // nothing, and the slow one is kept.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"vendor/jdk-21/bin/java", "21"},
        {"root/runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java", "17.0.8"},
        {"vendor/jdk-17/bin/java", "17.0.9"},
        {"path1/java", "17.0.10"},
        {"vendor/slow/bin/java", "11.0.2"},
        {"home/bin/java", "1.8.0_392"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(found.back().major, 8u);
    // Each distinct file ran once (the copy of 17.0.9 too, before it was dropped); the symlinked
    // route to 21 was not probed again. The hanging one notes nothing.
    const std::string runs = read_text(dir / "runs.log");
    // Eight runs: root's 17.0.8, home, jdk-17, jdk-21, the unquoted one, the slow one, the copy
    // and path1.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 8);
}

TEST(JavaScan, ListsTheRealRuntimesOfThisMachineOnce) {
    // Scans this machine's real places, with no root folder.
    const auto found = scan_java_installs(std::nullopt);
    ASSERT_FALSE(found.empty()) << "this machine has a JDK";
    std::set<fs::path> canonical;
    for (const auto& j : found) {
        EXPECT_GT(j.major, 0u) << j.path;
        // Canonical paths catch one runtime that was reached by two routes, such as a link on
        // PATH.
        EXPECT_TRUE(canonical.insert(fs::canonical(j.path)).second) << "listed twice: " << j.path;
    }
    // The list is ordered by major, newest first.
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].major, found[i].major);
    // The `java` on PATH is among them, through whichever route reached it first.
    const auto on_path = probe_java("/usr/bin/java");
    ASSERT_TRUE(on_path);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const JavaInfo& j) { return j.version == on_path->version; }));
}

}  // namespace
}  // namespace quarn::launch
