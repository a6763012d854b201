#include "util/proxy.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/wait.hpp"
#include "util/http.hpp"
#include "util/request.hpp"

namespace quarn::proxy {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeProxy;
using test::FakeResponse;

TEST(Proxy, NormalizesSettingTexts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"  proxy.lan:3128 \n", "http://proxy.lan:3128"},
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
        {"http=a:1;https=b:2", "http://b:2"},
        {"HTTPS = b:2 ; http=a:1", "http://b:2"},
        {"http=a:1;ftp=c:3", "http://a:1"},
        {"http=a:1;http=z:9", "http://z:9"},
        {"https=;http=a:1", "http://a:1"},
        {"socks=s:1080", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_proxy(in), want) << in;
}

TEST(Proxy, DirectHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},        {"LocalHost", true},          {"127.0.0.1", true},
        {"::1", true},              {"[::1]", true},              {"bmclapi2.bangbang93.com", true},
        {"X.BANGBANG93.COM", true}, {"bangbang93.com", false},    {"mod.mcimirror.top", true},
        {"mcimirror.top", false},   {"littleskin.cn", true},      {"api.littleskin.cn", true},
        {"notlittleskin.cn", false}, {"piston-meta.mojang.com", false}, {"127.0.0.2", false},
        {"evil.com.bangbang93.com.evil", false},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(is_direct_host(host), want) << host;
}

TEST(Proxy, ReachabilityIsAnOpenPort) {
    FakeHttpServer live;
    const int dead = [] { FakeHttpServer gone; return gone.port(); }();
    EXPECT_TRUE(proxy_reachable("http://127.0.0.1:" + std::to_string(live.port())));
    EXPECT_TRUE(proxy_reachable("socks5://127.0.0.1:" + std::to_string(live.port())));
    EXPECT_FALSE(proxy_reachable("http://127.0.0.1:" + std::to_string(dead)));
    EXPECT_FALSE(proxy_reachable("127.0.0.1:1"));      // no scheme: not a URL
    EXPECT_FALSE(proxy_reachable("http://:8080"));     // no host
    EXPECT_FALSE(proxy_reachable("http://127.0.0.1:x"));
}

struct ProxyEnvTest : ::testing::Test {
    test::ScopedEnv env;
    ProxyEnvTest() {
        env.without_proxies().unset("QUARN_ENDPOINTS");
        clear_proxy_cache();
    }
    ~ProxyEnvTest() override { clear_proxy_cache(); }
};

TEST_F(ProxyEnvTest, DetectsFirstReachableCandidateOnceAndCachesIt) {
    FakeHttpServer live;
    const int dead = [] { FakeHttpServer gone; return gone.port(); }();
    const std::string live_addr = "127.0.0.1:" + std::to_string(live.port());
    env.set("HTTPS_PROXY", "127.0.0.1:" + std::to_string(dead))
        .set("https_proxy", live_addr)
        .set("HTTP_PROXY", "http://" + live_addr)  // the same proxy again: probed once
        .set("all_proxy", "socks5://127.0.0.1:1");
    EXPECT_EQ(detect_system_proxy(), "http://" + live_addr);
    // The probes have connected by now; the listener accepts in order on its own thread, so once
    // a connection made after them is counted, theirs are too.
    (void)http::direct_client().send(http::Request::get(live.url("/after-the-probes")));
    EXPECT_TRUE(test::wait_until([&] { return live.connections() >= 2; }));
    EXPECT_EQ(live.connections(), 2u);  // one probe, then ours

    // The decision is kept for a while, even when the environment changes.
    env.without_proxies();
    EXPECT_EQ(detect_system_proxy(), "http://" + live_addr);
    // An address goes through it unless its host (in small letters, without brackets, port or
    // user) is a direct one.
    EXPECT_EQ(proxy_for_url("https://User@Example.COM:8443/"), "http://" + live_addr);
    EXPECT_EQ(proxy_for_url("http://[::1]:80/x"), std::nullopt);
    EXPECT_EQ(proxy_for_url("https://User@LocalHost:8443/"), std::nullopt);
    clear_proxy_cache();
    EXPECT_EQ(detect_system_proxy(), std::nullopt);
    EXPECT_EQ(proxy_for_url("http://localhost:1/x"), std::nullopt);
}

TEST_F(ProxyEnvTest, ProxiedClientGoesThroughTheProxyForOtherHosts) {
    FakeHttpServer server;
    server.on("/x", FakeResponse::text("via"));
    FakeProxy proxy(server.port());
    env.set("HTTP_PROXY", proxy.base());
    // An IPv4-mapped loopback address is not on the direct list, yet never leaves the machine.
    const std::string remote = "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + "/x";
    auto r = http::proxied_client().send(http::Request::get(remote));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "via");
    ASSERT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(proxy.targets()[0], remote);

    // Loopback names and the direct client never use it.
    EXPECT_TRUE(http::proxied_client().send(http::Request::get(server.url("/x"))).has_value());
    EXPECT_TRUE(http::direct_client().send(http::Request::get(remote)).has_value());
    EXPECT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(server.count("/x"), 3u);
}

TEST_F(ProxyEnvTest, FallbackOrderFollowsTheProxyDecision) {
    FakeHttpServer server;
    server.on("/ok", FakeResponse::text("ok"));
    server.on("/gone", FakeResponse::with_status(404));
    const std::string host = "http://[::ffff:127.0.0.1]:" + std::to_string(server.port());

    // A working proxy answers first, even with a 404: the direct client is not tried.
    {
        FakeProxy good(server.port());
        env.set("HTTP_PROXY", good.base());
        clear_proxy_cache();
        auto r = send_with_fallback(http::Request::get(host + "/gone"));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(good.targets().size(), 1u);
        EXPECT_EQ(server.count("/gone"), 1u);
    }
    // A proxy that accepts and then fails: the second attempt goes direct and succeeds.
    {
        FakeProxy broken(server.port(), true);
        env.set("HTTP_PROXY", broken.base());
        clear_proxy_cache();
        auto r = send_with_fallback(http::Request::get(host + "/ok"));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->body, "ok");
        EXPECT_EQ(server.count("/ok"), 1u);
    }
    // Both down: three attempts, a 300 ms pause before the third, whose error is reported.
    {
        FakeProxy broken(server.port(), true);
        env.set("HTTP_PROXY", broken.base());
        clear_proxy_cache();
        const int dead = [] { FakeHttpServer gone; return gone.port(); }();
        const auto before = broken.connections();
        const auto start = std::chrono::steady_clock::now();
        auto r = send_with_fallback(http::Request::get("http://[::ffff:127.0.0.1]:" + std::to_string(dead) + "/"));
        ASSERT_FALSE(r.has_value());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_EQ(broken.connections() - before, 3u);  // probe, attempt 1, attempt 3
        EXPECT_EQ(r.error().message.find("Couldn't connect"), std::string::npos) << r.error().message;
    }
    // A configured proxy that is not running counts as none: direct first.
    {
        const int dead = [] { FakeHttpServer gone; return gone.port(); }();
        env.set("HTTP_PROXY", "127.0.0.1:" + std::to_string(dead));
        clear_proxy_cache();
        auto r = send_with_fallback(http::Request::get(host + "/ok"));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(server.count("/ok"), 2u);
    }
}

}  // namespace
}  // namespace quarn::proxy
