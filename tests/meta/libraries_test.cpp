/*
 * Checks the library-resolution helpers against fixed inputs. It covers rule evaluation per
 * platform, matching of native classifiers to the architecture, turning Maven coordinates into
 * paths, and joining download URLs. It then runs the whole resolve_libraries pass over one sample
 * version document for Windows x64 and Linux x64. The describe helper flattens each resolved
 * library into one string, so a platform's whole list can be compared in order. A last group
 * requires that any library path leaving the libraries folder fails the entire resolution instead
 * of skipping that entry.
 */
#include "meta/libraries.hpp"

#include <gtest/gtest.h>

namespace quarn::meta {
namespace {

namespace fs = std::filesystem;
using platform::OsInfo;

// The rows fix the rule semantics. A null or non-list rule value allows everything, while an empty
// list allows nothing. Rules apply in order and the last matching one decides. Any action other
// than "allow", including a missing one, disallows when it matches. An os name, arch or version
// pattern narrows the match, and a features object matches only when every listed feature is
// false. A non-object os or features value is ignored.
TEST(Libraries, RuleAllows) {
    // The expected result on each of the three fixed platforms, in the order the loop checks them.
    struct Case {
        const char* rules;
        bool windows, linux, linux_arm;
    };
    // Trace of the Windows-disallow row: the first rule allows everywhere, and the second matches
    // only windows_x64, so only that column turns false.
    const Case cases[] = {
        {R"(null)", true, true, true},
        {R"("not a list")", true, true, true},
        {R"([])", false, false, false},
        {R"([{"action":"allow"}])", true, true, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, true, true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false, false, false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", false, true, true},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false, false},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", false, false, true},
        {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", true, false, false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", true, true, true},
        {R"([{"action":"allow","os":"windows","features":[true]}])", true, true, true},
        {R"([{"os":{"name":"linux"}}])", false, false, false},
        {R"([{"action":"allow"},{"action":"deny","os":{"name":"linux"}}])", true, false, false},
        // A rule that is no object forbids where it stands; a later rule still decides.
        {R"([{"action":"allow"},"allow"])", false, false, false},
        {R"([{"action":"allow"},null])", false, false, false},
        {R"([["allow"],{"action":"allow","os":{"name":"linux"}}])", false, true, true},
    };
    for (const auto& c : cases) {
        const json rules = json::parse(c.rules);
        // The rule text is streamed into each expectation so a failing row names itself.
        EXPECT_EQ(rule_allows(rules, OsInfo::windows_x64()), c.windows) << c.rules;
        EXPECT_EQ(rule_allows(rules, OsInfo::linux_x64()), c.linux) << c.rules;
        EXPECT_EQ(rule_allows(rules, OsInfo::linux_arm64()), c.linux_arm) << c.rules;
    }
}

TEST(Libraries, ArchAndMavenPaths) {
    // A classifier with no architecture suffix fits any architecture. An arm64 or x86 suffix must
    // equal the platform's own architecture, which is why the hand-built x86 Windows info below
    // accepts the suffix that x64 refuses.
    EXPECT_TRUE(arch_allows("natives-windows", OsInfo::windows_x64()));
    EXPECT_FALSE(arch_allows("natives-windows-arm64", OsInfo::windows_x64()));
    EXPECT_FALSE(arch_allows("natives-windows-x86", OsInfo::windows_x64()));
    EXPECT_TRUE(arch_allows("natives-linux-arm64", OsInfo::linux_arm64()));
    EXPECT_TRUE(arch_allows("natives-windows-x86", OsInfo{"windows", "x86", ';'}));

    // Coordinates are group:artifact:version[:classifier][@ext]. Dots in the group become folders,
    // the classifier is appended after a hyphen, and @ext replaces jar. For example, "a.b:c:1@zip"
    // gives "a/b/c/1/c-1.zip". A fifth field is ignored, and fewer than three fields give no path.
    const std::pair<const char*, const char*> paths[] = {
        {"net.fabricmc:fabric-loader:0.15.11", "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
        {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
        {"a:b:1:cls:ignored", "a/b/1/b-1-cls.jar"},
        {"a:b", nullptr},
        {"a:b@zip", nullptr},
    };
    // A null expected path marks coordinates that must yield no path at all.
    for (const auto& [coord, path] : paths) {
        if (path) EXPECT_EQ(maven_path(coord), std::optional<std::string>(path)) << coord;
        else EXPECT_FALSE(maven_path(coord)) << coord;
    }

    // An entry without a url uses the fallback repository. An entry url gets exactly one slash
    // before the path, whether or not it already ends in one.
    EXPECT_EQ(library_url(json::object(), "a/b.jar", "https://libs/"), "https://libs/a/b.jar");
    EXPECT_EQ(library_url({{"url", "https://maven.example"}}, "a/b.jar", "x"), "https://maven.example/a/b.jar");
    EXPECT_EQ(library_url({{"url", "https://maven.example/"}}, "a/b.jar", "x"), "https://maven.example/a/b.jar");
}

// A document covering the kinds of library records the game's versions use.
const char* const kLibraries = R"({"libraries": [
  {"name": "com.mojang:brigadier:1.1.8", "downloads": {"artifact": {"path": "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar",
     "url": "https://libs/brig.jar", "sha1": "aa", "size": 10}}},
  {"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4", "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}],
   "natives": {"linux": "natives-linux", "windows": "natives-windows-${arch}", "osx": "natives-osx"},
   "downloads": {"classifiers": {
     "natives-linux": {"path": "lwjgl/platform-natives-linux.jar", "url": "https://libs/nl.jar", "sha1": "bb", "size": 20},
     "natives-windows-64": {"path": "lwjgl/platform-natives-windows-64.jar", "url": "", "size": -1}}}},
  {"name": "org.lwjgl:lwjgl:3.3.1:natives-windows", "rules": [{"action": "allow", "os": {"name": "windows"}}],
   "downloads": {"artifact": {"path": "org/lwjgl/lwjgl-natives-windows.jar", "url": "https://libs/nw.jar"}}},
  {"name": "org.lwjgl:lwjgl:3.3.1:natives-windows-arm64", "rules": [{"action": "allow", "os": {"name": "windows"}}],
   "downloads": {"artifact": {"path": "org/lwjgl/lwjgl-natives-windows-arm64.jar", "url": "https://libs/nwa.jar"}}},
  {"name": "org.lwjgl:lwjgl:3.3.1:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}],
   "downloads": {"artifact": {"url": "https://libs/nlx.jar"}}},
  {"name": "net.fabricmc:fabric-loader:0.15.11", "url": "https://maven.fabricmc.net", "sha1": "cc", "size": 30},
  {"name": "de.oceanlabs:mcp:1.0@zip"},
  {"name": "local:thing:1", "downloads": {"artifact": {"path": "local/thing.jar", "url": ""}}},
  {"name": "only:two"},
  {"name": "ca.weblite:java-objc-bridge:1.0", "natives": {"osx": "natives-osx"}},
  {"name": "x.y:z:2", "natives": {"linux": "natives-linux", "windows": "natives-windows"}},
  {"name": "demo:only:1", "rules": [{"action": "allow", "features": {"is_demo_user": true}}]},
  "not an object"
]})";

// Missing url, sha1 or size each print as "-", while an empty url prints as nothing, leaving a
// double space. " cp" and " native" are appended for the two flags.
std::vector<std::string> describe(const std::vector<ResolvedLibrary>& libs, const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& l : libs)
        out.push_back(l.path.lexically_relative(dir).string() + " " + l.url.value_or("-") + " " + l.sha1.value_or("-") +
                      " " + (l.size ? std::to_string(*l.size) : "-") + (l.classpath ? " cp" : "") +
                      (l.native ? " native" : ""));
    return out;
}

// Windows trace: the ${arch} in the natives map becomes 64, giving "natives-windows-64", whose
// negative size turns into no size. The arm64 artifact fails arch_allows, and the Linux-only
// entries fail their rules. The entry with no path gets its Maven path, "only:two" has no path,
// the osx-only natives have no classifier for either platform, the demo rule needs a feature, and
// the string entry is skipped. What remains keeps document order.
TEST(Libraries, ResolvesForEachPlatform) {
    const fs::path dir = "/root/libraries";
    // These entries resolve the same on both platforms. A top-level url is joined to the Maven
    // path with sha1 and size kept, a bare coordinate uses the fallback repository, and an
    // artifact with an empty url is left with no url.
    const std::vector<std::string> common_tail = {
        "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar https://maven.fabricmc.net/net/fabricmc/"
        "fabric-loader/0.15.11/fabric-loader-0.15.11.jar cc 30 cp",
        "de/oceanlabs/mcp/1.0/mcp-1.0.zip https://repo/de/oceanlabs/mcp/1.0/mcp-1.0.zip - - cp",
        "local/thing.jar - - - cp",
    };
    std::vector<std::string> windows = {
        "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar https://libs/brig.jar aa 10 cp",
        "lwjgl/platform-natives-windows-64.jar  - - native",
        "org/lwjgl/lwjgl-natives-windows.jar https://libs/nw.jar - - cp native",
    };
    windows.insert(windows.end(), common_tail.begin(), common_tail.end());
    windows.push_back("x/y/z/2/z-2-natives-windows.jar https://repo/x/y/z/2/z-2-natives-windows.jar - - native");
    std::vector<std::string> linux = {
        "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar https://libs/brig.jar aa 10 cp",
        "lwjgl/platform-natives-linux.jar https://libs/nl.jar bb 20 native",
        "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar https://libs/nlx.jar - - cp native",
    };
    linux.insert(linux.end(), common_tail.begin(), common_tail.end());
    linux.push_back("x/y/z/2/z-2-natives-linux.jar https://repo/x/y/z/2/z-2-natives-linux.jar - - native");

    const json doc = json::parse(kLibraries);
    auto w = resolve_libraries(doc, dir, OsInfo::windows_x64(), "https://repo/");
    auto l = resolve_libraries(doc, dir, OsInfo::linux_x64(), "https://repo/");
    ASSERT_TRUE(w && l);
    EXPECT_EQ(describe(*w, dir), windows);
    EXPECT_EQ(describe(*l, dir), linux);

    // A missing libraries member and a non-array one both succeed with an empty list rather than
    // failing.
    EXPECT_TRUE(resolve_libraries(json::object(), dir, OsInfo::linux_x64(), "r")->empty());
    EXPECT_TRUE(resolve_libraries(json::parse(R"({"libraries": {}})"), dir, OsInfo::linux_x64(), "r")->empty());
}

// Refused paths: one climbing out with "../", one absolute, one built from a coordinate made of
// "..", and a classifier path that climbs out after normalizing. Each must fail the whole call
// with the illegal-path message, not just drop the entry.
TEST(Libraries, PathsThatLeaveTheFolderAreRefused) {
    const char* docs[] = {
        R"({"libraries":[{"name":"a:b:1","downloads":{"artifact":{"path":"../../evil.jar","url":"https://x/e"}}}]})",
        R"({"libraries":[{"name":"a:b:1","downloads":{"artifact":{"path":"/etc/evil.jar","url":"https://x/e"}}}]})",
        R"({"libraries":[{"name":"..:..:.."}]})",
        R"({"libraries":[{"name":"a:b:1","natives":{"linux":"natives-linux"},
            "downloads":{"classifiers":{"natives-linux":{"path":"ok/../../../x.jar"}}}}]})",
    };
    for (const char* d : docs) {
        auto r = resolve_libraries(json::parse(d), "/root/libraries", OsInfo::linux_x64(), "https://repo/");
        ASSERT_FALSE(r) << d;
        EXPECT_NE(r.error().message.find("非法路径："), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace quarn::meta
