#include "util/request.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/proxy.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

const std::string B = "https://bmclapi2.bangbang93.com";

// Each test on a line and record of hosts of its own.
struct FetchTest : ::testing::Test {
    test::ScopedEnv env;
    http::Network net;
    const DocumentOptions own{.network = &net};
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
    auto doc = fetch_json("https://piston-meta.mojang.com/doc.json", DownloadSource::bmclapi, std::nullopt, own);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ((*doc)["ok"], true);
    EXPECT_EQ(server.count("/bmcl/doc.json"), 1u);  // a status is an answer: tried once
    EXPECT_EQ(server.count("/meta/doc.json"), 1u);

    EXPECT_TRUE(fetch_json("https://piston-meta.mojang.com/doc.json", DownloadSource::official, std::nullopt, own).has_value());
    EXPECT_EQ(server.count("/bmcl/doc.json"), 1u);
}

// A mirror whose answer is not the document (a portal's or an error page, a document of another
// shape) does not keep it from the official host; where both answer so, the failure names the
// host it last happened at.
TEST_F(FetchTest, ABodyThatIsNotTheDocumentMovesOnToTheNextAddress) {
    const auto shape = [](const json& doc) -> std::optional<Error> {
        if (doc.is_object() && doc.contains("ok")) return std::nullopt;
        return Error{"不是要的文档", ErrorKind::other, doc.dump()};
    };
    const struct {
        const char* name;
        FakeResponse mirror;
    } cases[] = {
        {"a page", FakeResponse::text("<html>维护中</html>")},
        {"a byte-order mark", FakeResponse::bytes("\xEF\xBB\xBF{\"ok\":true}")},
        {"JSON of another shape", FakeResponse::json({{"error", "maintenance"}})},
    };
    for (const auto& c : cases) {
        server.clear_log();
        server.on("/bmcl/doc.json", c.mirror);
        server.on("/meta/doc.json", FakeResponse::json({{"ok", true}}));
        auto doc = fetch_json("https://piston-meta.mojang.com/doc.json", DownloadSource::bmclapi, std::nullopt, {.network = &net, .shape = shape});
        ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().message;
        EXPECT_EQ((*doc)["ok"], true) << c.name;
        EXPECT_EQ(server.count("/bmcl/doc.json"), 1u) << c.name;
        EXPECT_EQ(server.count("/meta/doc.json"), 1u) << c.name;

        server.on("/meta/doc.json", c.mirror);
        auto neither = fetch_json("https://piston-meta.mojang.com/doc.json", DownloadSource::bmclapi, std::nullopt, {.network = &net, .shape = shape});
        ASSERT_FALSE(neither.has_value()) << c.name;
        EXPECT_TRUE(neither.error().message == "piston-meta.mojang.com 返回的内容无法识别" ||
                    neither.error().message == "不是要的文档")
            << c.name << ": " << neither.error().message;
        EXPECT_TRUE(neither.error().detail.starts_with("https://piston-meta.mojang.com/doc.json -> ")) << neither.error().detail;
    }
}

// A document has one counted try at each address (a person waits for it): a connection dropped
// at each is one try there, however the fallback over the two ways sends it.
TEST_F(FetchTest, ADocumentHasOneTryAtEachAddress) {
    server.on("/bmcl/dropped.json", FakeResponse::dropped());
    server.on("/meta/dropped.json", FakeResponse::dropped());
    auto r = fetch_json("https://piston-meta.mojang.com/dropped.json", DownloadSource::bmclapi, std::nullopt, own);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::network);
    for (const char* path : {"/bmcl/dropped.json", "/meta/dropped.json"}) {
        EXPECT_GE(server.count(path), 1u) << path;
        EXPECT_LE(server.count(path), 3u) << path;
    }
}

TEST_F(FetchTest, FailureNamesTheRequestedAddressAndTheLastError) {
    server.on("/bmcl/none", FakeResponse::with_status(503));
    server.on("/meta/none", FakeResponse::with_status(404));
    auto r = fetch_text("https://piston-meta.mojang.com/none", DownloadSource::bmclapi, std::nullopt, own);
    ASSERT_FALSE(r.has_value());
    // The cause names the host; the whole address is the detail for the log, named once.
    EXPECT_EQ(r.error().message, "piston-meta.mojang.com 上找不到请求的内容（HTTP 404）");
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    EXPECT_EQ(r.error().detail, "HTTP 404 Not Found：https://piston-meta.mojang.com/none");
    EXPECT_EQ(fetch_text("", DownloadSource::bmclapi, std::nullopt, own).error().message, "无法访问 ");

    // A service that is down is told apart from a missing document, in the user's words.
    auto busy = fetch_text("https://bmclapi2.bangbang93.com/none", DownloadSource::official, std::nullopt, own);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "bmclapi2.bangbang93.com 服务器出错（HTTP 503 服务暂时不可用）");
    EXPECT_EQ(busy.error().kind, ErrorKind::server);
}

TEST_F(FetchTest, BodiesAreRepairedTextAndStrictJson) {
    server.on("/meta/latin1", FakeResponse::bytes("caf\xe9"));
    server.on("/meta/bad-json-string", FakeResponse::bytes("\"caf\xe9\""));
    server.on("/meta/bom", FakeResponse::bytes("\xEF\xBB\xBF{}"));
    server.on("/meta/trailing", FakeResponse::bytes("{} x"));
    server.on("/meta/spaced", FakeResponse::bytes(" \n[1, 2]\n "));
    const std::string base = "https://piston-meta.mojang.com";
    EXPECT_EQ(fetch_text(base + "/latin1", DownloadSource::official, std::nullopt, own).value(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(fetch_json(base + "/bad-json-string", DownloadSource::official, std::nullopt, own).value(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(fetch_json(base + "/spaced", DownloadSource::official, std::nullopt, own).value(), json::array({1, 2}));
    for (const char* path : {"/bom", "/trailing", "/latin1"}) {
        auto r = fetch_json(base + path, DownloadSource::official, std::nullopt, own);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().message, "piston-meta.mojang.com 返回的内容无法识别");
        EXPECT_TRUE(r.error().detail.starts_with(base + path + " -> ")) << r.error().detail;
    }
}

}  // namespace
}  // namespace quarn
