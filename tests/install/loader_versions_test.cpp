/*
 * Tests how loader version lists are read from service replies and fetched for each loader and
 * download source. The first three tests hand built JSON straight to the list readers and the
 * version-text check, with no network. The fixture then points the Fabric, Quilt and mirror
 * endpoints at a local fake HTTP server and strips proxies from the environment, so
 * `loader_versions` reaches only that server. That server's request log lets a test count which
 * routes were asked.
 */
#include <gtest/gtest.h>

#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "install/loaders.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/proxy.hpp"

namespace quarn::install {
namespace {

constexpr DownloadSource kOfficial = DownloadSource::official;
constexpr DownloadSource kMirror = DownloadSource::bmclapi;

using test::FakeHttpServer;
using test::FakeResponse;
using V = std::vector<std::string>;

// Entries with an integer build sort largest first, so "i" (the signed 64-bit maximum) leads and
// "b" and "c" keep their reply order at 12. Entries whose build is missing, fractional, too large
// for a signed 64-bit value or a string ("d", "f", "g", "h") fall after build 10 and before build
// -3, in reply order, where a build of zero would sort. Entries lacking a string version are
// dropped, and a reply that is not an array gives an empty list.
TEST(LoaderLists, ForgeByBuildLargestFirstKeepingTheReplysOrderForEqualBuilds) {
    const json reply = json::parse(R"([
        {"version": "a", "build": 10}, {"version": "b", "build": 12}, {"version": "c", "build": 12},
        {"version": "d"}, {"version": "e", "build": -3}, {"version": "f", "build": 11.5},
        {"version": "g", "build": 18446744073709551615}, {"version": "h", "build": "99"},
        {"build": 50}, {"version": 7, "build": 40}, "loose", {"version": "i", "build": 9223372036854775807}])");
    EXPECT_EQ(forge_versions(reply), (V{"i", "b", "c", "a", "d", "f", "g", "h", "e"}));
    EXPECT_EQ(forge_versions(json::object()), V{});
}

TEST(LoaderLists, NeoForgeNewestFirstAndMetaServicesInTheirOwnOrder) {
    // NeoForge replies list oldest first, so the result is the reply reversed, skipping entries
    // without a version.
    EXPECT_EQ(neoforge_versions(json::parse(R"([{"version": "a"}, {"x": 1}, {"version": "b"}, {"version": "c"}])")),
              (V{"c", "b", "a"}));
    EXPECT_EQ(neoforge_versions(json("a")), V{});
    // Meta replies keep their order, and only a `loader` object whose `version` is a string
    // contributes.
    const json meta = json::parse(R"([{"loader": {"version": "0.16.0"}}, {"loader": {"version": 3}}, {"loader": "x"},
        {"intermediary": {}}, {"loader": {"version": "0.15.11"}}])");
    EXPECT_EQ(meta_loader_versions(meta), (V{"0.16.0", "0.15.11"}));
    EXPECT_EQ(meta_loader_versions(json(nullptr)), V{});
}

TEST(LoaderLists, VersionTextsAllowedInPathsAndAddresses) {
    // Inner spaces and `+` or `-` are allowed. Empty or dot-only text, path separators, query or
    // fragment marks, edge whitespace, percent signs and non-ASCII are refused.
    for (const char* ok : {"1.20.1", "47.2.0", "0.4.8+build.155", "20.2.3-beta", "1.14 Pre-Release 5", "rd-132211"})
        EXPECT_TRUE(check_version_text(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "1.20/1", "a\\b", "1.20.1?x=1", "1#2", " 1.20", "1.20 ", "a%2F", "é"})
        EXPECT_FALSE(check_version_text(bad)) << bad;
    EXPECT_EQ(check_version_text("../x").error().message, "版本号不合法：../x");
    // A version kept with inner spaces must be percent-encoded before it goes into an address.
    EXPECT_EQ(url_piece("1.14 Pre-Release 5"), "1.14%20Pre-Release%205");
}

// Members are built in declaration order, so `server` exists before `endpoints` asks it for its
// URLs.
struct LoaderVersions : ::testing::Test {
    test::ScopedEnv env;
    FakeHttpServer server;
    test::EndpointOverride endpoints{{{std::string(endpoints::fabric_meta), server.url("/fabric")},
                                      {std::string(endpoints::quilt_meta), server.url("/quilt")},
                                      {std::string(endpoints::bmclapi), server.url("/bmcl")}}};
    LoaderVersions() {
        env.without_proxies();
        // Proxy settings cached by an earlier test would otherwise outlive the cleared
        // environment.
        proxy::clear_proxy_cache();
    }
};

TEST_F(LoaderVersions, EachLoaderFromItsHostForgeAndNeoForgeAlwaysFromTheMirror) {
    const json meta = json::parse(R"([{"loader": {"version": "2"}}, {"loader": {"version": "1"}}])");
    server.on("/fabric/v2/versions/loader/1.20.1", FakeResponse::json(meta));
    server.on("/quilt/v3/versions/loader/1.20.1", FakeResponse::json(json::array({{{"loader", {{"version", "q"}}}}})));
    server.on("/bmcl/fabric-meta/v2/versions/loader/1.20.1", FakeResponse::json(json::array()));
    server.on("/bmcl/forge/minecraft/1.20.1",
              FakeResponse::json(json::parse(R"([{"version": "47.1.0", "build": 1}, {"version": "47.2.0", "build": 2}])")));
    server.on("/bmcl/neoforge/list/1.20.1", FakeResponse::json(json::parse(R"([{"version": "47.1.3"}, {"version": "47.1.4"}])")));

    EXPECT_EQ(loader_versions("fabric", "1.20.1", kOfficial), (V{"2", "1"}));
    EXPECT_EQ(loader_versions("quilt", "1.20.1", kOfficial), V{"q"});
    // The mirror route for Fabric answers an empty list, and that empty result is returned as is.
    // The count below shows the official Fabric route was never asked as a fallback.
    EXPECT_EQ(loader_versions("fabric", "1.20.1", kMirror), V{});  // the mirror answered first
    // Forge is read from the `/bmcl` route even for the official source, and is then ordered by
    // build.
    EXPECT_EQ(loader_versions("forge", "1.20.1", kOfficial), (V{"47.2.0", "47.1.0"}));
    EXPECT_EQ(loader_versions("neoforge", "1.20.1", kMirror), (V{"47.1.4", "47.1.3"}));
    EXPECT_EQ(server.count("/fabric/v2/versions/loader/1.20.1"), 1u);

    // A missing list is the fetch's message.
    auto missing = loader_versions("neoforge", "1.7.10", kOfficial);
    // No route is registered for 1.7.10, so the fake server's not-found reply becomes the error.
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("找不到请求的内容"), std::string::npos)
        << missing.error().message;

    // Refused before anything is fetched.
    server.clear_log();
    // Loader names are matched case-sensitively.
    EXPECT_EQ(loader_versions("Fabric", "1.20.1", kOfficial).error().message, "未知的模组加载器类型");
    EXPECT_EQ(loader_versions("forge", "1.20.1/../../x", kOfficial).error().message, "版本号不合法：1.20.1/../../x");
    // Neither refusal reached the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarn::install
