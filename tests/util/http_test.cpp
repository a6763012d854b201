/*
 * Tests the HTTP client end to end against FakeHttpServer instances on loopback. It covers methods
 * and bodies, status answers and their sentences, redirect rules for tokens, secret bodies and
 * schemes, body size and time limits, stall handling, streaming to a BodySink, and endpoint
 * overrides. The HttpTest fixture removes proxy variables and QUARN_ENDPOINTS before each test.
 * Some tests then set QUARN_STALL_SECONDS or QUARN_TRY_SECONDS through env before sending.
 * Time-limit tests go through cut_in_the_body, so a slow machine retries with a longer limit
 * instead of failing because the head came late.
 */
#include "util/http.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/wait.hpp"
#include "util/endpoints.hpp"

namespace quarn::http {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;

// A route that answers only once `over` is set.
test::FakeHandler late_answer(std::promise<void>& over) {
    // The shared_future is captured by value, so every copy of the handler waits on the same
    // promise. Each request blocks until the test sets it.
    return [gate = over.get_future().share()](const FakeRequest&) {
        gate.wait();
        return FakeResponse::text("late");
    };
}

// Sends with a time limit that should cut the body (`send(limit)`), again with twice the limit
// while it cut before the head: on a loaded machine even a loopback head can come late, and the
// wording of a cut body is what is checked.
template <typename Send>
auto cut_in_the_body(Send&& send, std::chrono::milliseconds limit) {
    // The limit doubles each round, for example 300 ms, 600 ms, 1.2 s. A result with a value means
    // the head arrived, so it is returned. A failure means the head was late, so the loop retries
    // until the limit reaches test::kPatience, then returns the last result as it is.
    for (;; limit *= 2) {
        auto r = send(limit);
        if (r.has_value() || limit >= test::kPatience) return r;
    }
}

struct HttpTest : ::testing::Test {
    test::ScopedEnv env;
    // Proxy settings or endpoint overrides from the environment would send requests elsewhere or
    // rewrite them, so each test starts without them.
    HttpTest() { env.without_proxies().unset("QUARN_ENDPOINTS"); }
};

TEST_F(HttpTest, SendsMethodsBodiesAndHeadersOnOneConnection) {
    FakeHttpServer server;
    server.on_prefix("/", [](const FakeRequest& r) {
        // The echo puts the method, target, Content-Type and body in one line and returns the
        // User-Agent in a header, so each assertion sees exactly what the client sent.
        return FakeResponse::text(r.method + " " + r.target + " " + r.header("Content-Type").value_or("-") + " " + r.body)
            .header("X-Echo", r.header("User-Agent").value_or(""));
    });
    auto& c = direct_client();
    auto get = c.send(Request::get(server.url("/a?b=1")));
    ASSERT_TRUE(get.has_value()) << get.error().message;
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, "GET /a?b=1 - ");
    // Response header lookup ignores case: the server set X-Echo and the test reads x-echo.
    EXPECT_EQ(get->header("x-echo"), "Quarn/0.3.2 (Minecraft launcher)");
    EXPECT_EQ(get->url, server.url("/a?b=1"));

    // The JSON comes out with keys in sorted order and non-ASCII text kept as UTF-8, not escaped.
    auto post = c.send(Request::post(server.url("/j")).json_body({{"b", 1}, {"a", "中"}}));
    EXPECT_EQ(post->body, "POST /j application/json {\"a\":\"中\",\"b\":1}");
    auto form = c.send(Request::post(server.url("/f")).form_body({{"scope", "service::x::MBI_SSL"}, {"k", "a b"}}));
    // Form encoding writes ':' as %3A and a space as %20, not '+'.
    EXPECT_EQ(form->body, "POST /f application/x-www-form-urlencoded scope=service%3A%3Ax%3A%3AMBI_SSL&k=a%20b");
    // Giving the length keeps the NUL byte. The expected echo is 19 bytes: 17 of text and 2 of
    // body.
    Request put = Request::get(server.url("/p")).bytes_body(std::string("\0\1", 2), "image/png");
    put.method = "PUT";
    EXPECT_EQ(c.send(put)->body, std::string("PUT /p image/png \0\1", 19));
    Request del = Request::get(server.url("/d")).bearer("t");
    del.method = "DELETE";
    EXPECT_EQ(c.send(del)->body, "DELETE /d - ");
    // Five sends share one connection, and this holds only if every request above went through the
    // same client.
    EXPECT_EQ(server.connections(), 1u);  // the pooled connection was reused
}

TEST_F(HttpTest, StatusesAreAnswersWithTheirOwnText) {
    FakeHttpServer server;
    server.on("/missing", FakeResponse::with_status(404));
    server.on("/busy", FakeResponse::with_status(503));
    server.on("/later", FakeResponse::with_status(429));
    auto odd = FakeResponse::with_status(499);
    server.on("/odd", odd);
    auto custom = FakeResponse::with_status(404);
    custom.reason = "Nothing Here";
    server.on("/custom", custom);

    auto r = direct_client().send(Request::get(server.url("/missing")));
    ASSERT_TRUE(r.has_value());
    // A 4xx or 5xx is still a successful send carrying a status. status_error turns it into an
    // Error only when the caller asks.
    EXPECT_TRUE(r->error_status());
    // What failed in the user's words, with the status and the host; the kind tells a missing
    // thing from a refusal, and the whole address is the detail for the log.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(r->status_error_text(), host + " 上找不到请求的内容（HTTP 404）");
    // The detail carries the status line and the full URL for the log, while the message names
    // only the host.
    EXPECT_EQ(r->status_error().detail, "HTTP 404 Not Found：" + server.url("/missing"));
    EXPECT_EQ(r->status_error().kind, ErrorKind::not_found);
    const auto busy = direct_client().send(Request::get(server.url("/busy")))->status_error();
    EXPECT_EQ(busy.message, host + " 服务器出错（HTTP 503 服务暂时不可用）");
    EXPECT_EQ(busy.kind, ErrorKind::server);
    // A refusal for now has a kind of its own too, so that the advice never reads the words back.
    const auto later = direct_client().send(Request::get(server.url("/later")))->status_error();
    EXPECT_EQ(later.message, host + " 暂时拒绝了请求（HTTP 429 请求过于频繁，请稍后再试）");
    EXPECT_EQ(later.kind, ErrorKind::busy);
    const auto odd_error = direct_client().send(Request::get(server.url("/odd")))->status_error();
    EXPECT_EQ(odd_error.message, host + " 拒绝了请求（HTTP 499）");
    // A status with no phrase of its own, such as 499, counts as a refusal and its message shows
    // only the number. status_line still prints a placeholder reason.
    EXPECT_EQ(odd_error.kind, ErrorKind::refused);
    EXPECT_EQ(direct_client().send(Request::get(server.url("/odd")))->status_line(), "499 <unknown status code>");
    // status_line uses the reason the server sent when there is one.
    EXPECT_EQ(direct_client().send(Request::get(server.url("/custom")))->status_line(), "404 Nothing Here");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
}

TEST_F(HttpTest, FollowsRedirectsHopByHop) {
    FakeHttpServer a, b;
    a.on("/rel", FakeResponse::redirect("/final"));
    a.on("/abs", FakeResponse::redirect(b.url("/final"), 301));
    a.on("/see-other", FakeResponse::redirect("/final", 303));
    a.on("/keep", FakeResponse::redirect("/final", 307));
    a.on("/loop", FakeResponse::redirect("/loop"));
    a.on("/file", FakeResponse::redirect("file:///etc/passwd"));
    auto echo = [](const FakeRequest& r) {
        return FakeResponse::text(r.method + " " + r.body + " auth=" + r.header("Authorization").value_or("none"));
    };
    a.on("/final", echo);
    b.on("/final", echo);

    auto& c = direct_client();
    auto rel = c.send(Request::get(a.url("/rel")).bearer("secret"));
    ASSERT_TRUE(rel.has_value()) << rel.error().message;
    // Through every hop, the echo shows whether the Authorization header set by bearer was still
    // sent.
    EXPECT_EQ(rel->body, "GET  auth=Bearer secret");  // same origin keeps the token
    EXPECT_EQ(rel->url, a.url("/final"));

    auto other = c.send(Request::get(a.url("/abs")).bearer("secret"));
    EXPECT_EQ(other->body, "GET  auth=none");  // never carried to another origin
    EXPECT_EQ(other->url, b.url("/final"));

    // A 303 turns the POST into a GET and drops the body, while a 307 keeps both the method and
    // the body.
    EXPECT_EQ(c.send(Request::post(a.url("/see-other")).bytes_body("x", "text/plain"))->body, "GET  auth=none");
    EXPECT_EQ(c.send(Request::post(a.url("/keep")).bytes_body("x", "text/plain"))->body, "POST x auth=none");

    auto loop = c.send(Request::get(a.url("/loop")));
    ASSERT_FALSE(loop.has_value());
    const std::string host = "127.0.0.1:" + std::to_string(a.port());
    EXPECT_EQ(loop.error().message, host + " 的重定向次数过多");
    // 11 requests reached /loop: the first and 10 followed redirects, after which the client gives
    // up.
    EXPECT_EQ(a.count("/loop"), 11u);

    auto file = c.send(Request::get(a.url("/file")));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message, host + " 重定向到了不支持的地址");
    // A redirect to a non-http scheme is refused without fetching it, and the detail records both
    // addresses.
    EXPECT_EQ(file.error().detail, a.url("/file") + " -> file:///etc/passwd");
    // A request that starts on such a scheme is refused the same way, with the URL itself as the
    // detail.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto r = c.send(Request::get(url));
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().message, "不支持的地址（只能使用 http 或 https）");
        EXPECT_EQ(r.error().detail, url);
    }
}

TEST_F(HttpTest, CredentialsOnTheFirstHopOnlyAndSecureHopsOnly) {
    FakeHttpServer a;
    // A plain-http origin elsewhere, mapped back to the fake: should the refusal fail, the
    // request still stays on this machine.
    test::EndpointOverride ov({{"http://updates.example.com", a.url("/elsewhere")}});
    a.on("/same", FakeResponse::redirect("/final"));
    a.on("/to-plain", FakeResponse::redirect("http://updates.example.com/final"));
    a.on("/final", [](const FakeRequest& r) { return FakeResponse::text("auth=" + r.header("Authorization").value_or("none")); });
    auto& c = direct_client();

    Request first_only = Request::get(a.url("/same")).bearer("secret");
    first_only.auth_first_hop_only = true;
    EXPECT_EQ(c.send(first_only)->body, "auth=none");  // not even to the same origin
    // The first recorded request did carry the token, so only the redirect hop lost it.
    EXPECT_EQ(a.requests().front().header("Authorization"), "Bearer secret");

    Request secure = Request::get(a.url("/to-plain"));
    secure.secure_only = true;
    auto refused = c.send(secure);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "此请求只能使用 https 地址：updates.example.com");
    secure.url = "http://updates.example.com/final";
    // Starting on plain http to a non-loopback name fails as well, and the next check shows the
    // mapped route was never reached.
    EXPECT_FALSE(c.send(secure).has_value());
    EXPECT_EQ(a.count("/elsewhere/final"), 0u);
    secure.url = a.url("/final");
    EXPECT_TRUE(c.send(secure).has_value());  // loopback may be plain http

    for (auto [url, secure_url] : std::initializer_list<std::pair<const char*, bool>>{
             {"https://api.github.com/x", true}, {"HTTPS://example.com", true}, {"http://127.0.0.1:8/x", true},
             {"http://127.8.9.1/", true}, {"http://[::1]:80/", true}, {"http://localhost/", true},
             {"http://example.com/", false}, {"http://127.0.0.1.example.com/", false},
             {"http://127.0.0.1@example.com/", false}, {"ftp://127.0.0.1/", false}, {"/tmp/file", false}})
        EXPECT_EQ(is_secure_url(url), secure_url) << url;
}

TEST_F(HttpTest, TransportFailuresBeforeAndDuringTheBody) {
    FakeHttpServer server;
    // Both routes are expected below to send the head and then fail inside the body.
    auto cut = FakeResponse::text(std::string(100000, 'x'));
    cut.cut_after = 5000;
    server.on("/cut", cut);
    auto reset = cut;
    reset.reset = true;
    server.on("/reset", reset);
    server.on("/dropped", FakeResponse::dropped());
    auto slow_head = FakeResponse::text("late");
    slow_head.delay = 2s;
    server.on("/slow-head", slow_head);
    server.on("/big", FakeResponse::text(std::string(5000, 'b')));

    auto& c = direct_client();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const char* path : {"/cut", "/reset"}) {
        auto r = c.send(Request::get(server.url(path)));
        ASSERT_TRUE(r.has_value()) << path;  // the head arrived
        ASSERT_TRUE(r->body_error.has_value()) << path;
        EXPECT_TRUE(r->body_error->starts_with("从 " + host + " 接收")) << *r->body_error;
        // A failure in the body leaves the send successful, and text() turns the recorded
        // body_error into an Error of the network kind.
        EXPECT_EQ(r->text().error().kind, ErrorKind::network);
    }
    auto dropped = c.send(Request::get(server.url("/dropped")));
    ASSERT_FALSE(dropped.has_value());
    // A connection closed with nothing sent gives the "no content" sentence, the same one the
    // failure text table gives for an empty reply.
    EXPECT_EQ(dropped.error().message, host + " 没有返回任何内容");
    EXPECT_TRUE(dropped.error().detail.starts_with(server.url("/dropped") + " -> ")) << dropped.error().detail;
    EXPECT_EQ(dropped.error().kind, ErrorKind::network);

    // The user's sentence names the host and the reason; the library's English is the detail.
    const int closed_port = [] { FakeHttpServer gone; return gone.port(); }();
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/x?q=%E4%B8%AD";
    auto refused = c.send(Request::get(closed));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "无法连接到 127.0.0.1:" + std::to_string(closed_port) + "（连接被拒绝）");
    EXPECT_TRUE(refused.error().detail.starts_with(closed + " -> ")) << refused.error().detail;
    EXPECT_EQ(refused.error().kind, ErrorKind::network);

    // A request's own time limit covers the head (and the body, see below).
    Request quick = Request::get(server.url("/slow-head"));
    // 700 ms against a 2 s delay means the head cannot arrive in time, so the send itself fails
    // with the stalled kind.
    quick.timeout = 700ms;
    auto head = c.send(quick);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "等待 " + host + " 响应超时");
    EXPECT_EQ(head.error().kind, ErrorKind::stalled);
    // Bodies held in memory have a ceiling.
    Client small(ClientSettings{.max_body = 1000});
    auto big = small.send(Request::get(server.url("/big")));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->body_error, "服务器返回的内容过大（超过 1000 字节），已停止接收：" + host);
}

TEST_F(HttpTest, AnswersPastTheirLimitStopArriving) {
    FakeHttpServer server;
    // 200 MB announced, and 200 MB without a length: neither is read past the limit.
    FakeResponse announced = FakeResponse::text("{\"hits\":[");
    announced.filler = std::string(64 * 1024, ' ');
    // 3200 copies of 64 KiB come to 200 MiB after the short prefix.
    announced.filler_count = 3200;
    FakeResponse endless = announced;
    endless.no_length = true;
    server.on("/announced", announced);
    server.on("/endless", endless);
    server.on("/fits", FakeResponse::text(std::string(kSmallDocument, 'a')));

    for (const char* path : {"/announced", "/endless"}) {
        Request request = Request::get(server.url(path));
        // The request's own max_body replaces the client's; the message words kSmallDocument as 4
        // MB.
        request.max_body = kSmallDocument;
        auto r = direct_client().send(request);
        ASSERT_TRUE(r.has_value()) << path;
        ASSERT_TRUE(r->body_error.has_value()) << path;
        EXPECT_EQ(*r->body_error, "服务器返回的内容过大（超过 4 MB），已停止接收：127.0.0.1:" + std::to_string(server.port()));
        EXPECT_LE(r->body.size(), kSmallDocument);
        // json_value gives no value for a body stopped at the cap.
        EXPECT_FALSE(r->json_value().has_value());
    }
    Request fits = Request::get(server.url("/fits"));
    fits.max_body = kSmallDocument;
    auto r = direct_client().send(fits);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->body_error.has_value());
    // A body exactly at the cap is no error, so the cap is inclusive.
    EXPECT_EQ(r->body.size(), kSmallDocument);
    // Without a limit of its own a request gets the client's.
    EXPECT_EQ(direct_client().settings().max_body, kLargeDocument);
}

TEST_F(HttpTest, RequestTimeLimitsEndATrickle) {
    FakeHttpServer server;
    // A byte every 100 ms for an hour and more.
    auto trickle = FakeResponse::text(std::string(40000, 'x'));
    trickle.chunk_size = 1;
    trickle.chunk_delay = 100ms;
    server.on("/trickle", trickle);
    // Answers only once the test is over.
    std::promise<void> over;
    server.on("/silent", late_answer(over));

    auto by_total = cut_in_the_body(
        [&](std::chrono::milliseconds limit) {
            Request total = Request::get(server.url("/trickle"));
            // timeout bounds the whole transfer, so the trickle ends on total time: body_overtime
            // is set and body_stalled is not.
            total.timeout = limit;
            return direct_client().send(total);
        },
        300ms);
    ASSERT_TRUE(by_total.has_value());
    ASSERT_TRUE(by_total->body_error.has_value());
    EXPECT_EQ(*by_total->body_error, "从 127.0.0.1:" + std::to_string(server.port()) + " 接收数据超时");
    EXPECT_TRUE(by_total->body_overtime);
    EXPECT_FALSE(by_total->body_stalled);

    auto by_speed = cut_in_the_body(
        [&](std::chrono::milliseconds limit) {
            Request slow = Request::get(server.url("/trickle"));
            // The trickle's 10 bytes a second stay below the 1000-byte floor, so the transfer ends
            // as too slow, with the same sentence.
            slow.low_speed_bytes = 1000;
            slow.low_speed_seconds = static_cast<long>(limit / 1s);
            return direct_client().send(slow);
        },
        1s);
    ASSERT_TRUE(by_speed.has_value());
    ASSERT_TRUE(by_speed->body_error.has_value());
    EXPECT_EQ(*by_speed->body_error, "从 127.0.0.1:" + std::to_string(server.port()) + " 接收数据超时");

    // A server that never answers is given up on as well.
    Request waiting = Request::get(server.url("/silent"));
    waiting.low_speed_bytes = 1;
    waiting.low_speed_seconds = 1;
    auto none = direct_client().send(waiting);
    // The promise is set only after send returns, which releases the handler. The request had
    // already ended on its low-speed limit, not on an answer.
    over.set_value();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, ErrorKind::stalled);

    // What a person waits on has a clock of its own; other requests the client's bound.
    Request person = Request::get(server.url("/x")).interactive();
    // interactive() gives the request its own total and low-speed limits. A plain request keeps
    // timeout 0 and relies on the client's bound.
    EXPECT_GT(person.timeout.count(), 0);
    EXPECT_GT(person.low_speed_seconds, 0);
    EXPECT_EQ(Request::get(server.url("/x")).timeout.count(), 0);
}

// Every transfer ends in time whatever arrives: a trickle under a byte a second is a stall even
// when a byte comes within every window, and a body that keeps arriving above any floor ends at
// the client's bound for a try.
TEST_F(HttpTest, EveryTransferEndsInTimeHoweverItsBytesTrickle) {
    FakeHttpServer server;
    const auto trickle = [](std::chrono::milliseconds every, std::size_t bytes) {
        auto r = FakeResponse::text(std::string(100000, 't'));
        r.chunk_size = bytes;
        r.chunk_delay = every;
        return r;
    };
    server.on("/every-2s", trickle(2s, 1));
    server.on("/steady", trickle(100ms, 1024));  // 10 KB a second
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const char* path : {"/every-2s"}) {
        auto r = cut_in_the_body(
            [&](std::chrono::milliseconds limit) {
                // The stall window grows with the limit but never drops below 3 s, longer than the
                // 2 s between bytes. A stall here is therefore judged by rate, not by a silent
                // window.
                env.set("QUARN_STALL_SECONDS", std::to_string(std::max<long>(3, limit / 1s)));
                return direct_client().send(Request::get(server.url(path)));
            },
            3s);
        ASSERT_TRUE(r.has_value()) << path;
        ASSERT_TRUE(r->body_error.has_value()) << path;
        EXPECT_EQ(*r->body_error, "从 " + host + " 接收数据超时") << path;
        EXPECT_TRUE(r->body_stalled) << path;
        // Fewer than 100 bytes at one byte per 2 s means the cut came within about 200 s.
        EXPECT_LT(r->body.size(), 100u) << path;
    }
    // QUARN_TRY_SECONDS of 1 bounds each try. The steady 10 KB a second clears the stall floor,
    // but its 100000 bytes would need about 10 s, so the try bound cuts it as overtime with the
    // stalled kind.
    env.unset("QUARN_STALL_SECONDS").set("QUARN_TRY_SECONDS", "1");
    auto steady = direct_client().send(Request::get(server.url("/steady")));
    ASSERT_TRUE(steady.has_value());
    ASSERT_TRUE(steady->body_error.has_value());
    EXPECT_TRUE(steady->body_overtime);
    EXPECT_EQ(steady->text().error().kind, ErrorKind::stalled);
    EXPECT_LT(steady->body.size(), 100000u);
}

TEST_F(HttpTest, EveryTransferGivesUpOnAStall) {
    env.set("QUARN_STALL_SECONDS", "1");
    FakeHttpServer server;
    // The head and a few bytes, then silence for as long as the client stays.
    auto stalled = FakeResponse::text(std::string(100000, 's'));
    stalled.cut_after = 10;
    stalled.stall = true;
    server.on("/stalled", stalled);
    // No head at all until the test is over.
    std::promise<void> over;
    server.on("/silent", late_answer(over));
    // Keep accepts every head and appends every chunk, so it ends up holding what the streamed
    // round received before the silence.
    struct Keep final : BodySink {
        std::string got;
        bool on_head(const Response&) override { return true; }
        bool on_data(std::string_view chunk) override { return got.append(chunk), true; }
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    // Neither a request without limits of its own, nor one streamed to a sink (a download), nor
    // one a person waits on waits for the total time-out.
    Keep sink;
    // Each pair is a request and whether it streams to the sink. The three rows are plain,
    // streamed and interactive.
    for (auto [request, to_sink] : {std::pair{Request::get(server.url("/stalled")), false},
                                    std::pair{Request::get(server.url("/stalled")), true},
                                    std::pair{Request::get(server.url("/stalled")).interactive(), false}}) {
        auto r = cut_in_the_body(
            [&](std::chrono::milliseconds limit) {
                // Here the stall window is the limit itself in whole seconds: 1 s, then 2 s on a
                // retry.
                env.set("QUARN_STALL_SECONDS", std::to_string(limit / 1s));
                return direct_client().send(request, to_sink ? &sink : nullptr);
            },
            1s);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        ASSERT_TRUE(r->body_error.has_value());
        EXPECT_EQ(*r->body_error, "从 " + host + " 接收数据超时");
        EXPECT_TRUE(r->body_stalled);
        EXPECT_EQ(r->text().error().kind, ErrorKind::stalled);
    }
    // Only the streamed round fed the sink, and it got the 10 bytes sent before the silence.
    EXPECT_EQ(sink.got, std::string(10, 's'));

    env.set("QUARN_STALL_SECONDS", "1");
    // With no head at all, the stall window fails the send itself with the "waiting for a
    // response" sentence rather than with a body error.
    auto silent = direct_client().send(Request::get(server.url("/silent")));
    over.set_value();
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().message, "等待 " + host + " 响应超时");
    EXPECT_EQ(silent.error().kind, ErrorKind::stalled);
}

TEST_F(HttpTest, SecretBodiesAreNotHandedOnByARedirect) {
    FakeHttpServer a, b;
    // Names that stand for a secure site and a plain-http one, both kept on this machine.
    test::EndpointOverride ov({{"https://auth.example.com", a.base()}, {"http://plain.example.com", b.base()}});
    a.on("/other", FakeResponse::redirect(b.url("/took"), 307));
    a.on("/other-308", FakeResponse::redirect(b.url("/took"), 308));
    a.on("/same", FakeResponse::redirect("/took", 307));
    a.on("/to-plain", FakeResponse::redirect("http://plain.example.com/took", 307));
    a.on("/see-other", FakeResponse::redirect(b.url("/took"), 303));
    auto echo = [](const FakeRequest& r) { return FakeResponse::text(r.method + " " + r.body); };
    a.on("/took", echo);
    b.on("/took", echo);
    auto& c = direct_client();
    auto post = [](std::string url, bool secret) {
        Request r = Request::post(std::move(url)).bytes_body("password=hunter2", "application/x-www-form-urlencoded");
        // secret_body marks the form as credentials; without the flag, the same request follows a
        // 307 to another origin.
        r.secret_body = secret;
        return r;
    };

    // A secret body is refused on a 307 or 308 to another origin, and on a 307 from the https name
    // to a plain-http one.
    for (const std::string& url : {a.url("/other"), a.url("/other-308"), std::string("https://auth.example.com/to-plain")}) {
        auto refused = c.send(post(url, true));
        ASSERT_FALSE(refused.has_value()) << url;
        EXPECT_EQ(refused.error().message, "服务器要求把登录信息转交到另一个网站或不加密的地址，为保护账号已拒绝");
        EXPECT_EQ(refused.error().kind, ErrorKind::refused);
    }
    // A body sent over https never goes on in the clear, secret or not.
    EXPECT_FALSE(c.send(post("https://auth.example.com/to-plain", false)).has_value());
    // b saw none of those requests, so no body left the first server.
    EXPECT_EQ(b.count("/took"), 0u);

    // Within the origin the body follows; a 303 drops it; a body that holds no secret follows.
    EXPECT_EQ(c.send(post(a.url("/same"), true))->body, "POST password=hunter2");
    // A 303 becomes a GET with no body, so following it is allowed even for a secret.
    EXPECT_EQ(c.send(post(a.url("/see-other"), true))->body, "GET ");
    EXPECT_EQ(c.send(post(a.url("/other"), false))->body, "POST password=hunter2");
}

TEST_F(HttpTest, SinkReceivesTheFinalBodyOnly) {
    struct Sink : BodySink {
        std::string data;
        long status = 0;
        bool want = true;
        bool on_head(const Response& h) override {
            status = h.status;
            // Returning false declines the body. The send still succeeds with no body error, and
            // on_data receives nothing.
            return want;
        }
        bool on_data(std::string_view chunk) override {
            data.append(chunk);
            return true;
        }
    };
    FakeHttpServer server;
    server.on("/r", FakeResponse::redirect("/body"));
    server.on("/body", FakeResponse::text(std::string(300000, 'q')));
    Sink sink;
    auto r = direct_client().send(Request::get(server.url("/r")), &sink);
    ASSERT_TRUE(r.has_value());
    // The sink sees only the head of the final 200 hop, not the redirect's, and a streamed
    // response keeps its own body empty.
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.data, std::string(300000, 'q'));
    EXPECT_TRUE(r->body.empty());

    Sink refuse;
    refuse.want = false;
    auto skipped = direct_client().send(Request::get(server.url("/body")), &refuse);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->body_error.has_value());
    EXPECT_TRUE(refuse.data.empty());
}

TEST_F(HttpTest, EndpointOverrideRewritesOriginsOnEveryHop) {
    FakeHttpServer server;
    server.on("/meta/mc/game/x.json", [](const FakeRequest& r) { return FakeResponse::text("meta " + r.query); });
    server.on("/meta/moved", FakeResponse::redirect("https://piston-data.mojang.com/obj"));
    server.on("/data/obj", FakeResponse::text("data"));
    server.on("/meta/relative", FakeResponse::redirect("mc/game/x.json?a=2"));
    // Keys match whatever the host's letter case and with the default port 443 written out. Values
    // may carry a path prefix such as /meta/ or /data.
    test::EndpointOverride ov({{"https://piston-meta.mojang.com", server.url("/meta/")},
                               {"https://PISTON-DATA.mojang.com:443", server.url("/data")}});
    auto r = direct_client().send(Request::get("https://piston-meta.mojang.com/mc/game/x.json?a=1"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "meta a=1");
    auto moved = direct_client().send(Request::get("https://piston-meta.mojang.com/moved"));
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(moved->body, "data");
    // url reports the address as the program knows it, not the loopback one the bytes came from.
    EXPECT_EQ(moved->url, "https://piston-data.mojang.com/obj");
    // A relative redirect stays on the address as the program knows it.
    auto rel = direct_client().send(Request::get("https://piston-meta.mojang.com/relative"));
    ASSERT_TRUE(rel.has_value()) << rel.error().message;
    // "mc/game/x.json?a=2" is resolved against /relative and lands under the override's /meta/
    // prefix.
    EXPECT_EQ(rel->body, "meta a=2");
    EXPECT_EQ(rel->url, "https://piston-meta.mojang.com/mc/game/x.json?a=2");
}

TEST_F(HttpTest, UnreadableOverrideFailsEveryRequest) {
    test::TempDir dir;
    // An array of numbers is not a readable override. Every request then fails, and the message
    // names the variable.
    env.set("QUARN_ENDPOINTS", dir.write("bad.json", "[1,2]").string());
    auto r = direct_client().send(Request::get("https://piston-meta.mojang.com/x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("QUARN_ENDPOINTS"), std::string::npos);
    env.set("QUARN_ENDPOINTS", (dir / "missing.json").string());
    // A missing override file fails requests the same way.
    EXPECT_FALSE(direct_client().send(Request::get("https://piston-meta.mojang.com/x")).has_value());
}

TEST(HttpText, OriginsChainsAndEncoding) {
    // origin_of lowercases the scheme and host. It drops user info, the path and a default port
    // (80 for http, 443 for https), and keeps other ports and IPv6 brackets. It gives nullopt when
    // there is no scheme or no host.
    const std::pair<const char*, std::optional<std::string>> origins[] = {
        {"https://Piston-Meta.Mojang.com/a/b?c", "https://piston-meta.mojang.com"},
        {"HTTP://127.0.0.1:80/x", "http://127.0.0.1"},
        {"http://127.0.0.1:8081", "http://127.0.0.1:8081"},
        {"https://user:pw@host.example:443/", "https://host.example"},
        {"http://[::1]:9/x", "http://[::1]:9"},
        {"no-scheme/x", std::nullopt},
        {"https:///path", std::nullopt},
    };
    for (const auto& [url, want] : origins) EXPECT_EQ(endpoints::origin_of(url), want) << url;

    struct Chain {
        const char* message;
        std::vector<std::string> causes;
        const char* want;
    };
    // Causes are joined with " -> ", skipping empty ones, repeats, and any already contained in
    // the text kept so far. In the third row, "connection refused" is already part of the message.
    const Chain chains[] = {
        {"top", {}, "top"},
        {"top", {"a", "b"}, "top -> a -> b"},
        {"error sending request: connection refused", {"connection refused", "os error 111"},
         "error sending request: connection refused -> os error 111"},
        {"top", {"", "a", "", "a"}, "top -> a"},
        {"", {"a"}, " -> a"},
        {"top", {"op", "top"}, "top"},  // a cause already contained in a kept part is dropped
    };
    // An empty message still gets the separator before its first cause.
    for (const auto& c : chains) EXPECT_EQ(error_chain_text(c.message, c.causes), c.want);

    // Unreserved characters stay as they are. A space, '/', ':', '+' and each UTF-8 byte of
    // non-ASCII text become %XX.
    EXPECT_EQ(percent_encode("aZ09-._~ /:+中"), "aZ09-._~%20%2F%3A%2B%E4%B8%AD");
}

}  // namespace
}  // namespace quarn::http
