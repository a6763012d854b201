#include "util/request.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/proxy.hpp"
#include "util/sources.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

const std::string B = "https://bmclapi2.bangbang93.com";
const std::string M = "https://mod.mcimirror.top";

TEST(Sources, MirrorRewriteTable) {
    const std::pair<std::string, std::string> rows[] = {
        {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", B + "/mc/game/version_manifest_v2.json"},
        {"https://piston-data.mojang.com/v1/objects/ab/client.jar", B + "/v1/objects/ab/client.jar"},
        {"https://launchermeta.mojang.com/v1/x.json", B + "/v1/x.json"},
        {"https://launcher.mojang.com/v1/objects/y", B + "/v1/objects/y"},
        {"https://resources.download.minecraft.net/ab/ab12", B + "/assets/ab/ab12"},
        {"https://libraries.minecraft.net/org/lwjgl/x.jar", B + "/maven/org/lwjgl/x.jar"},
        {"https://maven.fabricmc.net/net/fabricmc/x.jar", B + "/maven/net/fabricmc/x.jar"},
        {"https://meta.fabricmc.net/v2/versions/loader", B + "/fabric-meta/v2/versions/loader"},
        {"https://meta.quiltmc.org/v3/versions/loader", B + "/quilt-meta/v3/versions/loader"},
        {"https://maven.quiltmc.org/repository/release/org/q.jar", B + "/maven/org/q.jar"},
        {"https://maven.minecraftforge.net/net/minecraftforge/f.jar", B + "/maven/net/minecraftforge/f.jar"},
        {"https://files.minecraftforge.net/maven/net/f.jar", B + "/maven/net/f.jar"},
        {"https://maven.neoforged.net/releases/net/neoforged/n.jar", B + "/maven/net/neoforged/n.jar"},
        {"https://cdn.modrinth.com/anything", M + "/anything"},
        {"https://edge.forgecdn.net/files/1/2/a.jar", M + "/files/1/2/a.jar"},
        {"https://libraries.minecraft.net", B + "/maven"},                       // the whole address
        {"http://libraries.minecraft.net/x", "http://libraries.minecraft.net/x"},  // plain http: never
        {"https://maven.quiltmc.org/other/q.jar", "https://maven.quiltmc.org/other/q.jar"},
        {"https://littleskin.cn/api/x", "https://littleskin.cn/api/x"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(mirror_url(in, "bmclapi"), out) << in;
        for (const char* other : {"official", "", "BMCLAPI", "bmclapi "}) EXPECT_EQ(mirror_url(in, other), in);
    }
}

TEST(Sources, CandidateAddresses) {
    using V = std::vector<std::string>;
    const std::string lib = "https://libraries.minecraft.net/a/b.jar";
    EXPECT_EQ(candidate_urls(lib, "bmclapi"), (V{B + "/maven/a/b.jar", lib}));
    EXPECT_EQ(candidate_urls(lib, "official"), V{lib});
    EXPECT_EQ(candidate_urls("https://littleskin.cn/s.png", "bmclapi"), V{"https://littleskin.cn/s.png"});
    EXPECT_EQ(candidate_urls("", "bmclapi"), V{});

    const V cf = {M + "/files/1/2/a.jar", "https://edge.forgecdn.net/files/1/2/a.jar",
                  "https://mediafilez.forgecdn.net/files/1/2/a.jar"};
    for (const auto& form : cf) {
        EXPECT_EQ(candidate_urls(form, "official"), cf) << form;
        EXPECT_EQ(candidate_urls(form, "bmclapi"), cf) << form;
    }
    EXPECT_EQ(candidate_urls("https://edge.forgecdn.net/files/1/2/a+b+c.jar", "official"),
              (V{M + "/files/1/2/a+b+c.jar", "https://edge.forgecdn.net/files/1/2/a+b+c.jar",
                 "https://mediafilez.forgecdn.net/files/1/2/a+b+c.jar",
                 "https://mediafilez.forgecdn.net/files/1/2/a%2Bb%2Bc.jar",
                 "https://edge.forgecdn.net/files/1/2/a%2Bb%2Bc.jar"}));

    const V mr = {M + "/data/AANobbMI/versions/x/sodium.jar", "https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar"};
    EXPECT_EQ(candidate_urls(mr[0], "official"), mr);
    EXPECT_EQ(candidate_urls(mr[1], "bmclapi"), mr);
    // The Modrinth CDN outside "/data/" falls to the mirror table.
    EXPECT_EQ(candidate_urls("https://cdn.modrinth.com/x", "bmclapi"), (V{M + "/x", "https://cdn.modrinth.com/x"}));
    EXPECT_EQ(candidate_urls("https://cdn.modrinth.com/x", "official"), V{"https://cdn.modrinth.com/x"});

    V list;
    push_candidate(list, "a");
    push_candidate(list, "");
    push_candidate(list, "a");
    push_candidate(list, "b");
    EXPECT_EQ(list, (V{"a", "b"}));
}

struct FetchTest : ::testing::Test {
    test::ScopedEnv env;
    FakeHttpServer server;
    std::unique_ptr<test::EndpointOverride> ov;
    FetchTest() {
        env.without_proxies();
        proxy::clear_proxy_cache();
        ov = std::make_unique<test::EndpointOverride>(std::map<std::string, std::string>{
            {B, server.url("/bmcl")}, {"https://piston-meta.mojang.com", server.url("/meta")}});
    }
};

TEST_F(FetchTest, MirrorFirstThenOfficial) {
    server.on("/bmcl/doc.json", FakeResponse::with_status(404));
    server.on("/meta/doc.json", FakeResponse::json({{"ok", true}}));
    auto doc = fetch_json("https://piston-meta.mojang.com/doc.json", "bmclapi");
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ((*doc)["ok"], true);
    EXPECT_EQ(server.count("/bmcl/doc.json"), 1u);  // a status is an answer: tried once
    EXPECT_EQ(server.count("/meta/doc.json"), 1u);

    EXPECT_TRUE(fetch_json("https://piston-meta.mojang.com/doc.json", "official").has_value());
    EXPECT_EQ(server.count("/bmcl/doc.json"), 1u);
}

TEST_F(FetchTest, FailureNamesTheRequestedAddressAndTheLastError) {
    server.on("/bmcl/none", FakeResponse::with_status(503));
    server.on("/meta/none", FakeResponse::with_status(404));
    auto r = fetch_text("https://piston-meta.mojang.com/none", "bmclapi");
    ASSERT_FALSE(r.has_value());
    // The cause names the host; the whole address is the detail for the log.
    EXPECT_EQ(r.error().message, "请求失败: piston-meta.mojang.com 上找不到请求的内容（HTTP 404）");
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    EXPECT_TRUE(r.error().detail.starts_with("https://piston-meta.mojang.com/none -> ")) << r.error().detail;
    EXPECT_EQ(fetch_text("", "bmclapi").error().message, "请求失败: ");

    // A service that is down is told apart from a missing document, in the user's words.
    auto busy = fetch_text("https://bmclapi2.bangbang93.com/none", "official");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "请求失败: bmclapi2.bangbang93.com 服务器出错（HTTP 503 服务暂时不可用）");
    EXPECT_EQ(busy.error().kind, ErrorKind::refused);
}

TEST_F(FetchTest, BodiesAreRepairedTextAndStrictJson) {
    server.on("/meta/latin1", FakeResponse::bytes("caf\xe9"));
    server.on("/meta/bad-json-string", FakeResponse::bytes("\"caf\xe9\""));
    server.on("/meta/bom", FakeResponse::bytes("\xEF\xBB\xBF{}"));
    server.on("/meta/trailing", FakeResponse::bytes("{} x"));
    server.on("/meta/spaced", FakeResponse::bytes(" \n[1, 2]\n "));
    const std::string base = "https://piston-meta.mojang.com";
    EXPECT_EQ(fetch_text(base + "/latin1", "official").value(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(fetch_json(base + "/bad-json-string", "official").value(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(fetch_json(base + "/spaced", "official").value(), json::array({1, 2}));
    for (const char* path : {"/bom", "/trailing", "/latin1"}) {
        auto r = fetch_json(base + path, "official");
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().message, "解析 JSON 失败 piston-meta.mojang.com: 返回的内容不是有效的 JSON");
        EXPECT_TRUE(r.error().detail.starts_with(base + path + " -> ")) << r.error().detail;
    }
}

}  // namespace
}  // namespace quarn
