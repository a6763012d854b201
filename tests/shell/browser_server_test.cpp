#include "shell/browser_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace quarn::shell {
namespace {

using namespace std::chrono_literals;

// Answers "echo" with what it was given, "fail" with an error, and keeps each "hold" waiting
// until the test releases them.
class FakeBackend final : public Backend {
public:
    void invoke(std::string command, std::optional<json> payload, ReplyFn done) override {
        if (command == "hold") {
            std::lock_guard lock(mutex);
            held.push_back(std::move(done));
            return;
        }
        if (command == "fail") return done(std::unexpected(std::string("出错了：") + (payload ? payload->dump() : "bytes")));
        if (command == "big") return done(json(std::string(payload->at("size").get<std::size_t>(), 'x')));
        done(json{{"command", command}, {"payload", payload ? *payload : json("bytes")}});
    }
    void release() {
        std::vector<ReplyFn> all;
        {
            std::lock_guard lock(mutex);
            all.swap(held);
        }
        for (auto& f : all) f(json("released"));
    }
    std::size_t holding() {
        std::lock_guard lock(mutex);
        return held.size();
    }

    std::mutex mutex;
    std::vector<ReplyFn> held;
};

// A socket connected to 127.0.0.1:port.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    return fd;
}

// A bare HTTP/1.1 client over a socket, so the tests see exactly what goes over the wire.
class Conn {
public:
    explicit Conn(std::uint16_t port) : fd_(connect_loopback(port)) {}
    ~Conn() { ::close(fd_); }

    void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

    // Reads until `want` has been seen, the peer closes, or the time is up (by default a limit
    // only a fault reaches).
    std::string read_until(std::string_view want, std::chrono::milliseconds limit = test::kPatience) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::size_t from = 0;  // only newly read bytes can complete `want`
        while (got_.find(want, from) == std::string::npos) {
            from = got_.size() >= want.size() ? got_.size() - want.size() + 1 : 0;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got_.append(buf, n);
        }
        return got_;
    }
    // Reads until the peer closes (or the time is up).
    std::string read_all(std::chrono::milliseconds limit = test::kPatience) {
        return read_until("\x01(never sent)", limit);
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    std::string got_;
    bool closed_ = false;
};

// A bare WebSocket client over a socket: the opening handshake, masked frames out, the
// server's frames in, so the tests see exactly what goes over the wire.
class WsClient {
public:
    // Asks to open `target` with these extra head lines ("Host: …\r\n" among them).
    WsClient(std::uint16_t port, const std::string& target, const std::string& headers)
        : fd_(connect_loopback(port)) {
        write("GET " + target + " HTTP/1.1\r\n" + headers +
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
        while (got_.find("\r\n\r\n") == std::string::npos)
            if (!fill()) break;
        const auto end = got_.find("\r\n\r\n");
        if (end == std::string::npos || got_.size() < 12) return;
        head = got_.substr(0, end);
        status = std::stoi(got_.substr(9, 3));
        got_.erase(0, end + 4);
    }
    ~WsClient() { ::close(fd_); }

    // One message in one frame, masked as a client's must be.
    void send(std::string_view payload, bool text = true) {
        std::string frame(1, static_cast<char>(0x80 | (text ? 1 : 2)));
        if (payload.size() < 126) {
            frame += static_cast<char>(0x80 | payload.size());
        } else if (payload.size() < 65536) {
            frame += static_cast<char>(0x80 | 126);
            for (int shift : {8, 0}) frame += static_cast<char>((payload.size() >> shift) & 0xff);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
        }
        const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        write(frame);
    }

    // The next message the server sends, or nothing once it closes (a close frame or the end of
    // the connection).
    std::optional<std::string> next() {
        std::string message;
        for (;;) {
            if (!need(2)) return std::nullopt;
            const auto b0 = static_cast<unsigned char>(got_[0]), b1 = static_cast<unsigned char>(got_[1]);
            std::size_t at = 2;
            std::uint64_t length = b1 & 0x7f;
            if (length >= 126) {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (!need(2 + bytes)) return std::nullopt;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(got_[2 + i]);
                at += bytes;
            }
            if (!need(at + length)) return std::nullopt;
            std::string payload = got_.substr(at, length);
            got_.erase(0, at + length);
            const int opcode = b0 & 0x0f;
            if (opcode == 8) return std::nullopt;
            if (opcode == 9 || opcode == 10) continue;  // pings and pongs carry no message
            ++frames;
            message += payload;
            if (b0 & 0x80) return message;
        }
    }

    // Ends the client's side and reads what is left until the server closes its own: the server
    // has seen the socket go by then.
    void hang_up() {
        ::shutdown(fd_, SHUT_WR);
        while (next()) {
        }
    }

    int status = 0;
    std::string head;
    int frames = 0;  // data frames read so far

private:
    void write(std::string_view s) {
        ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Reads more (a limit only a fault reaches); false once the peer closed.
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(test::kPatience.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    bool need(std::size_t n) {
        while (got_.size() < n)
            if (!fill()) return false;
        return true;
    }

    int fd_ = -1;
    std::string got_;
};

struct Answer {
    int status = 0;
    std::string head, body;
};

Answer parse(const std::string& raw) {
    Answer a;
    auto split = raw.find("\r\n\r\n");
    if (split == std::string::npos) return a;
    a.head = raw.substr(0, split);
    a.body = raw.substr(split + 4);
    a.status = std::stoi(raw.substr(9, 3));
    return a;
}

class BrowserServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(0, [this](App&) {
            auto b = std::make_unique<FakeBackend>();
            backend = b.get();
            return b;
        }));
        host = "127.0.0.1:" + std::to_string(server.port());
    }

    Answer request(const std::string& method, const std::string& target, const std::string& headers = "",
                   const std::string& body = "") {
        Conn c(server.port());
        c.send(method + " " + target + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
        return parse(c.read_all());
    }
    Answer call(const std::string& command, const std::string& body, const std::string& extra = "") {
        return request("POST", "/ipc/" + command,
                       "Host: " + host + "\r\nX-Quarn-Token: " + server.token() +
                           "\r\nContent-Type: application/json\r\n" + extra,
                       body);
    }

    // The calls' WebSocket, opened as the page opens it (same Origin unless `headers` says
    // otherwise).
    std::unique_ptr<WsClient> socket(const std::string& token, const std::string& headers = "") {
        return std::make_unique<WsClient>(server.port(), "/ipc?token=" + token,
                                          headers.empty() ? "Host: " + host + "\r\nOrigin: http://" + host + "\r\n" : headers);
    }

    BrowserServer server{BrowserServerLimits{.event_queue = 64}};
    FakeBackend* backend = nullptr;
    std::string host;
};

TEST_F(BrowserServerTest, PrintsAnAddressWithALongRandomToken) {
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.token().size(), 64u);  // 256 bits, hex
    EXPECT_EQ(server.address(), "http://127.0.0.1:" + std::to_string(server.port()) + "/#token=" + server.token());
    BrowserServer other;
    ASSERT_TRUE(other.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    EXPECT_NE(other.token(), server.token());
}

TEST_F(BrowserServerTest, ATakenPortIsAnsweredWithTheAdviceToPickAnother) {
    BrowserServer second;
    auto r = second.start(server.port(), [](App&) { return std::make_unique<FakeBackend>(); });
    ASSERT_FALSE(r);
    const std::string& m = r.error().message;
    EXPECT_TRUE(m.starts_with("无法监听 127.0.0.1:" + std::to_string(server.port()) + "：端口已被占用")) << m;
    EXPECT_NE(m.find("--port"), std::string::npos) << m;
    // The first server keeps serving.
    EXPECT_EQ(request("GET", "/", "Host: " + host + "\r\n").status, 200);
}

TEST_F(BrowserServerTest, RefusesCallsWithoutTheTokenOrFromAnotherSite) {
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string tok = "X-Quarn-Token: " + server.token() + "\r\n";
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"no token", "Host: " + host + "\r\n" + json_type, 403},
        {"wrong token", "Host: " + host + "\r\nX-Quarn-Token: " + std::string(64, '0') + "\r\n" + json_type, 403},
        {"token of another length", "Host: " + host + "\r\nX-Quarn-Token: " + server.token() + "0\r\n" + json_type, 403},
        {"no Host", tok + json_type, 403},
        {"foreign Host", "Host: quarn.example:" + port + "\r\n" + tok + json_type, 403},
        {"other port", "Host: 127.0.0.1:1\r\n" + tok + json_type, 403},
        {"foreign Origin", "Host: " + host + "\r\nOrigin: http://quarn.example\r\n" + tok + json_type, 403},
        {"null Origin", "Host: " + host + "\r\nOrigin: null\r\n" + tok + json_type, 403},
        {"same Origin", "Host: " + host + "\r\nOrigin: http://" + host + "\r\n" + tok + json_type, 200},
        {"localhost", "Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n" + tok + json_type, 200},
    };
    for (const auto& c : cases) {
        Answer a = request("POST", "/ipc/echo", c.headers, "{}");
        EXPECT_EQ(a.status, c.status) << c.name;
        if (c.status == 403) {
            EXPECT_EQ(a.body.find("echo"), std::string::npos) << c.name;
        }
    }
    // The event stream takes its token in the query, with the same Host rule.
    EXPECT_EQ(request("GET", "/events", "Host: " + host + "\r\n").status, 403);
    EXPECT_EQ(request("GET", "/events?token=" + std::string(64, 'a'), "Host: " + host + "\r\n").status, 403);
    EXPECT_EQ(request("GET", "/events?token=" + server.token(), "Host: quarn.example\r\n").status, 403);
    EXPECT_EQ(request("GET", "/", "Host: quarn.example\r\n").status, 403);
}

TEST_F(BrowserServerTest, AnswersResultsAndErrorsAsJson) {
    Answer ok = call("echo", R"({"root":"/games","n":1})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(json::parse(ok.body), (json{{"command", "echo"}, {"payload", {{"n", 1}, {"root", "/games"}}}}));

    Answer bad = call("fail", "{}");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json::parse(bad.body), "出错了：{}");

    // A percent-encoded name reaches the backend decoded; an empty body is an empty object.
    EXPECT_EQ(json::parse(call("e%63ho", "").body)["payload"], json::object());
    // A content type other than JSON is a raw-bytes payload, whatever the body holds.
    Answer raw = request("POST", "/ipc/echo",
                         "Host: " + host + "\r\nX-Quarn-Token: " + server.token() + "\r\nContent-Type: text/plain\r\n",
                         "{}");
    EXPECT_EQ(json::parse(raw.body)["payload"], "bytes");
    EXPECT_EQ(json::parse(call("echo", "{}", "").body)["command"], "echo");

    // Arguments that cannot be read are answered with the sentence every front door gives,
    // as a JSON string the page can show.
    for (const std::string& unreadable : {std::string("{not json"), std::string(R"({"name":"ab\ud83d"})")}) {
        Answer broken = call("echo", unreadable);
        EXPECT_EQ(broken.status, 400) << unreadable;
        EXPECT_EQ(json::parse(broken.body), kUnreadableArguments) << unreadable;
    }
    EXPECT_EQ(request("GET", "/ipc/echo", "Host: " + host + "\r\nX-Quarn-Token: " + server.token() + "\r\n").status,
              405);
}

TEST_F(BrowserServerTest, ServesThePageDecompressedAndNothingElse) {
    Answer page = request("GET", "/", "Host: " + host + "\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(request("GET", "/index.html?x=1", "Host: " + host + "\r\n").body, page.body);
    EXPECT_EQ(request("GET", "/no/such/file.js", "Host: " + host + "\r\n").status, 404);
    EXPECT_EQ(request("GET", "/../index.html", "Host: " + host + "\r\n").status, 404);
    // A path that is not there is not there whatever the method; one that is there takes GET only.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        EXPECT_EQ(request(method, "/nothing", "Host: " + host + "\r\n").status, 404) << method;
        EXPECT_EQ(request(method, "/index.html", "Host: " + host + "\r\n").status, 405) << method;
    }
}

TEST_F(BrowserServerTest, ServesOtherRequestsWhileACallIsPending) {
    std::thread slow([&] { EXPECT_EQ(json::parse(call("hold", "{}").body), "released"); });
    ASSERT_TRUE(test::wait_until([&] { return backend->holding(); }));
    EXPECT_EQ(call("echo", "{}").status, 200);
    EXPECT_EQ(request("GET", "/", "Host: " + host + "\r\n").status, 200);
    backend->release();
    slow.join();
}

TEST_F(BrowserServerTest, OneWebSocketCarriesAnyNumberOfCallsAtOnce) {
    auto ws = socket(server.token());
    ASSERT_EQ(ws->status, 101) << ws->head;
    // Far more calls wait than a browser opens connections to one host; a call made after
    // them is answered while they all still wait.
    for (int id = 1; id <= 40; ++id) ws->send(std::to_string(id) + " hold\n{}");
    ASSERT_TRUE(test::wait_until([&] { return backend->holding() == 40; }));
    ws->send("41 echo\n{\"root\":\"/games\"}");
    EXPECT_EQ(json::parse(ws->next().value()),
              (json{{"id", 41}, {"ok", true}, {"value", {{"command", "echo"}, {"payload", {{"root", "/games"}}}}}}));
    EXPECT_EQ(backend->holding(), 40u);
    // Each waiting call gets its own answer once it ends.
    backend->release();
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i) {
        const json answer = json::parse(ws->next().value());
        EXPECT_EQ(answer["value"], "released");
        ids.push_back(answer["id"].get<int>());
    }
    std::ranges::sort(ids);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST_F(BrowserServerTest, AnswersCallsOnTheWebSocketAsOverHttp) {
    auto ws = socket(server.token());
    ASSERT_EQ(ws->status, 101) << ws->head;
    struct Case {
        std::string message;
        bool text;
        json answer;
    } cases[] = {
        {"1 fail\n{}", true, {{"id", 1}, {"ok", false}, {"value", "出错了：{}"}}},
        // No arguments are an empty object; a binary message's are a raw-bytes payload.
        {"2 echo\n", true, {{"id", 2}, {"ok", true}, {"value", {{"command", "echo"}, {"payload", json::object()}}}}},
        {"3 echo\n{}", false, {{"id", 3}, {"ok", true}, {"value", {{"command", "echo"}, {"payload", "bytes"}}}}},
        // Arguments that cannot be read get the sentence every front door gives.
        {"4 echo\n{not json", true, {{"id", 4}, {"ok", false}, {"value", kUnreadableArguments}}},
        {"9007199254740992 echo\n{\"name\":\"ab\\ud83d\"}", true,
         {{"id", 9007199254740992ull}, {"ok", false}, {"value", kUnreadableArguments}}},
        {"5 e%63ho\n{}", true, {{"id", 5}, {"ok", true}, {"value", {{"command", "e%63ho"}, {"payload", json::object()}}}}},
    };
    for (const auto& c : cases) {
        ws->send(c.message, c.text);
        EXPECT_EQ(json::parse(ws->next().value()), c.answer) << c.message;
    }
    // A large argument within the limit.
    ws->send("6 echo\n\"" + std::string(1 << 20, 'x') + "\"");
    EXPECT_EQ(json::parse(ws->next().value())["value"]["payload"].get<std::string>().size(), 1u << 20);

    // A message that is not a call ends the socket; the server goes on serving.
    for (const std::string bad : {"echo\n{}", "7echo\n{}", "07 echo\n{}", "9007199254740993 echo\n{}", "8 \n{}",
                                  "8 echo", "-1 echo\n{}", "8 ec ho\n{}"}) {
        auto other = socket(server.token());
        ASSERT_EQ(other->status, 101);
        other->send(bad);
        EXPECT_EQ(other->next(), std::nullopt) << bad;
    }
    ws->send("8 echo\n{}");
    EXPECT_EQ(json::parse(ws->next().value())["id"], 8);
}

TEST_F(BrowserServerTest, OpensTheCallsWebSocketOnlyForThisServersPageWithTheToken) {
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::string token, headers;
        int status;
    } cases[] = {
        {"same Origin", server.token(), "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", 101},
        {"no Origin", server.token(), "Host: " + host + "\r\n", 101},
        {"localhost", server.token(), "Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", 101},
        {"no token", "", "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", 403},
        {"wrong token", std::string(64, 'a'), "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", 403},
        {"foreign Origin", server.token(), "Host: " + host + "\r\nOrigin: http://quarn.example\r\n", 403},
        {"foreign Host", server.token(), "Host: quarn.example:" + port + "\r\n", 403},
    };
    for (const auto& c : cases) {
        auto ws = socket(c.token, c.headers);
        EXPECT_EQ(ws->status, c.status) << c.name;
        if (c.status != 101) continue;
        ws->send("1 echo\n{}");
        EXPECT_EQ(json::parse(ws->next().value())["ok"], true) << c.name;
    }
    // The address takes nothing but a WebSocket.
    Answer plain_get = request("GET", "/ipc?token=" + server.token(), "Host: " + host + "\r\n");
    EXPECT_EQ(plain_get.status, 426);
    EXPECT_NE(plain_get.head.find("Upgrade: websocket"), std::string::npos);
    EXPECT_EQ(request("POST", "/ipc?token=" + server.token(), "Host: " + host + "\r\n", "{}").status, 405);
}

// A large answer goes as one message in large pieces, not in the stream's small frames.
TEST_F(BrowserServerTest, ALargeAnswerGoesInLargePieces) {
    auto ws = socket(server.token());
    ASSERT_EQ(ws->status, 101);
    ws->send("1 big\n{\"size\":3145728}");
    const json answer = json::parse(ws->next().value());
    EXPECT_EQ(answer["value"].get<std::string>().size(), 3145728u);
    EXPECT_LE(ws->frames, 4);
}

// The page names its tab's session when it opens its socket. What a call answers after its socket
// closed (the page was reloaded) goes to the session's next socket, marked with the command it
// answers; another session, and a socket that names none, get nothing of it.
TEST_F(BrowserServerTest, AnswersASocketCouldNotTakeGoToItsSessionsNextSocket) {
    const auto open = [&](const std::string& session) {
        auto ws = socket(server.token() + (session.empty() ? "" : "&session=" + session));
        EXPECT_EQ(ws->status, 101) << ws->head;
        return ws;
    };
    {
        auto before = open("tab-1");
        before->send("1 hold\n{}");
        before->send("2 hold\n{}");
        auto nameless = open("");
        nameless->send("7 hold\n{}");
        ASSERT_TRUE(test::wait_until([&] { return backend->holding() == 3; }));
        before->hang_up();  // both pages go
        nameless->hang_up();
        // Until the server sees the hang-up, an answer still goes to the closing socket.
        ASSERT_TRUE(test::wait_until([&] { return server.session("tab-1").sockets == 0; }));
    }
    auto other = open("tab-2");
    backend->release();
    auto after = open("tab-1");
    std::vector<json> late;
    for (int i = 0; i < 2; ++i) late.push_back(json::parse(after->next().value()));
    std::ranges::sort(late, {}, [](const json& j) { return j["id"].get<int>(); });
    EXPECT_EQ(late[0], (json{{"late", "hold"}, {"id", 1}, {"ok", true}, {"value", "released"}}));
    EXPECT_EQ(late[1]["id"], 2);
    // The socket carries on with its own calls; the other session was told nothing.
    after->send("1 echo\n{}");
    EXPECT_EQ(json::parse(after->next().value())["id"], 1);
    other->send("5 echo\n{}");
    EXPECT_EQ(json::parse(other->next().value())["id"], 5);

    // With a socket of the session open, an answer whose own socket closed goes to it at once.
    {
        auto second = open("tab-1");
        second->send("3 hold\n{}");
        ASSERT_TRUE(test::wait_until([&] { return backend->holding() == 1; }));
        second->hang_up();
        ASSERT_TRUE(test::wait_until([&] { return server.session("tab-1").sockets == 1; }));
    }
    backend->release();
    EXPECT_EQ(json::parse(after->next().value()), (json{{"late", "hold"}, {"id", 3}, {"ok", true}, {"value", "released"}}));
}

TEST(BrowserServerLimitsTest, ASessionKeepsItsNewestAnswersWithinItsBound) {
    FakeBackend* backend = nullptr;
    BrowserServer server{BrowserServerLimits{.kept_answers = 2, .kept_bytes = 4096}};
    ASSERT_TRUE(server.start(0, [&](App&) {
        auto b = std::make_unique<FakeBackend>();
        backend = b.get();
        return b;
    }));
    const std::string target = "/ipc?token=" + server.token() + "&session=s";
    const std::string headers = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const auto id_of = [](const std::string& answer) { return json::parse(answer)["id"].get<int>(); };
    {
        WsClient gone(server.port(), target, headers);
        for (int id = 1; id <= 6; ++id) gone.send(std::to_string(id) + " hold\n{}");
        ASSERT_TRUE(test::wait_until([&] { return backend->holding() == 6; }));
        gone.hang_up();
        // Until the server sees the hang-up, an answer still goes to the closing socket.
        ASSERT_TRUE(test::wait_until([&] { return server.session("s").sockets == 0; }));
    }
    // Their answers come while the session has no socket, one after another; the fifth is too
    // large to keep at all, and takes no place of the others.
    for (int i = 0; i < 6; ++i) {
        ReplyFn one;
        {
            std::lock_guard lock(backend->mutex);
            one = std::move(backend->held.front());
            backend->held.erase(backend->held.begin());
        }
        one(i != 4 ? json("released") : json(std::string(8192, 'x')));
    }
    // The answers are handled in the order they came; the last one kept shows all were.
    ASSERT_TRUE(test::wait_until([&] {
        const auto kept = server.session("s").kept;
        return !kept.empty() && id_of(kept.back()) == 6;
    }));
    WsClient after(server.port(), target, headers);
    std::vector<int> ids;
    for (int i = 0; i < 2; ++i) ids.push_back(id_of(after.next().value()));
    EXPECT_EQ(ids, (std::vector<int>{4, 6}));
    after.send("10 echo\n{}");
    EXPECT_EQ(json::parse(after.next().value())["id"], 10);  // nothing else came before it
}

// A socket that does not take its answers is closed: when more than its bound waits for it, or
// when a write is not taken within the write time. What waited goes to its session, within the
// session's bound (here the page's next socket takes it, which shows that the first was closed).
TEST(BrowserServerLimitsTest, ASocketThatDoesNotReadIsClosed) {
    struct Case {
        const char* name;
        BrowserServerLimits limits;
    } cases[] = {
        {"queue", {.socket_queue = 256 * 1024, .kept_answers = 1}},
        // The page's own socket is given one small answer only, which its buffers take whole: the
        // short write time never reaches it.
        {"write time", {.socket_queue = 1u << 30, .write_time = 100ms, .kept_answers = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserServer server{c.limits};
        ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
        const std::string target = "/ipc?token=" + server.token() + "&session=s";
        const std::string headers = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
        WsClient deaf(server.port(), target, headers);
        ASSERT_EQ(deaf.status, 101);
        // Far more than the socket buffers hold, in answers small enough that the one the page's
        // socket is given fits in its buffers at once.
        for (int id = 1; id <= 2048; ++id) deaf.send(std::to_string(id) + " big\n{\"size\":16384}");
        WsClient page(server.port(), target, headers);
        ASSERT_EQ(page.status, 101);
        const json first = json::parse(page.next().value());
        EXPECT_EQ(first["late"], "big");
        EXPECT_EQ(first["value"].get<std::string>().size(), 16384u);
    }
}

// Sockets that do not read, or have no call in progress, hold no place that the page needs: with
// every connection taken by them, the page and its own socket still connect.
TEST(BrowserServerLimitsTest, SocketsThatDoNotReadHoldNoPlace) {
    BrowserServer server{BrowserServerLimits{.max_connections = 4}};
    ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    const std::string target = "/ipc?token=" + server.token();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::unique_ptr<WsClient>> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(std::make_unique<WsClient>(server.port(), target, "Host: " + host + "\r\n"));
        ASSERT_EQ(taken.back()->status, 101);
        // Two of them are sent an answer larger than the socket buffers hold, never read.
        if (i % 2 == 0) taken.back()->send("1 big\n{\"size\":16777216}");
    }
    for (int round = 0; round < 2; ++round) {
        Conn page(server.port());
        page.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(parse(page.read_all()).status, 200) << round;
    }
    WsClient own(server.port(), target, "Host: " + host + "\r\n");
    ASSERT_EQ(own.status, 101);
    own.send("1 echo\n{}");
    EXPECT_EQ(json::parse(own.next().value())["id"], 1);
}

TEST(BrowserServerLimitsTest, AMessageOverTheBodyLimitEndsItsSocketAlone) {
    BrowserServer server{BrowserServerLimits{.max_body = 4096}};
    ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string headers = "Host: " + host + "\r\n";
    WsClient small(server.port(), "/ipc?token=" + server.token(), headers);
    small.send("1 echo\n\"" + std::string(4000, 'x') + "\"");
    EXPECT_EQ(json::parse(small.next().value())["id"], 1);

    WsClient large(server.port(), "/ipc?token=" + server.token(), headers);
    ASSERT_EQ(large.status, 101);
    large.send("1 echo\n\"" + std::string(8000, 'x') + "\"");
    EXPECT_EQ(large.next(), std::nullopt);
    // Other sockets carry on.
    small.send("2 echo\n{}");
    EXPECT_EQ(json::parse(small.next().value())["id"], 2);
}

TEST_F(BrowserServerTest, FansEventsOutAndDropsAStreamThatStopsReading) {
    const std::string open = "GET /events?token=" + server.token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    Conn reader(server.port()), stalled(server.port());
    reader.send(open);
    stalled.send(open);
    EXPECT_NE(reader.read_until(": connected").find("text/event-stream"), std::string::npos);
    stalled.read_until(": connected");

    server.app().emit("log", json{{"level", "info"}, {"text", "你好"}});
    const std::string log_frame = "event: log\ndata: {\"level\":\"info\",\"text\":\"你好\"}\n\n";
    EXPECT_NE(reader.read_until(log_frame).find(log_frame), std::string::npos);
    EXPECT_NE(stalled.read_until(log_frame).find(log_frame), std::string::npos);

    // One stream stops reading while the other keeps up. Far more than the stalled stream's
    // queue and socket buffers can hold goes out, and no emit may wait for it: an emit held by
    // the stream that never reads would never return.
    const std::string big(256 * 1024, 'x');
    for (int i = 0; i < 200; ++i) {
        server.app().emit("progress", json{{"done", i}, {"label", big}});
        if (i % 16 == 15) reader.read_until("\"done\":" + std::to_string(i) + ",");
    }

    // The stalled stream has been dropped: once what was already sent is drained, it ends.
    stalled.read_all();
    EXPECT_TRUE(stalled.closed());

    // The stream that kept up got everything and carries on.
    server.app().emit("game-exit", json(0));
    const std::string all = reader.read_until("event: game-exit\ndata: 0\n\n");
    EXPECT_NE(all.find("\"done\":199,"), std::string::npos);
    EXPECT_NE(all.find("event: game-exit\ndata: 0\n\n"), std::string::npos);
    EXPECT_FALSE(reader.closed());
}

// A stream that connects while jobs run gets each one's last progress first; a job that reached
// its total, or ended, is not shown.
TEST_F(BrowserServerTest, ANewStreamIsShownTheJobsStillRunning) {
    const auto progress = [](const char* job, const char* task, int done, int total) {
        return json{{"task", task}, {"label", "下载"}, {"done", done}, {"total", total}, {"job", job}, {"instance", nullptr}};
    };
    server.app().emit("progress", progress("j1", "libraries", 1, 10));
    server.app().emit("progress", progress("j2", "assets", 3, 10));
    server.app().emit("progress", progress("j1", "libraries", 2, 10));
    server.app().emit("progress", progress("j3", "modpack", 1, 4));
    server.app().emit("progress", progress("j3", "modpack", 4, 4));
    server.app().emit("progress", progress("j4", "java", 1, 4));
    server.app().emit("job-end", json{{"job", "j4"}});
    server.app().emit("log", json{{"level", "info"}, {"text", "不再重放"}});

    Conn stream(server.port());
    stream.send("GET /events?token=" + server.token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    stream.read_until(": connected");
    server.app().emit("game-exit", json(0));
    const std::string got = stream.read_until("event: game-exit");
    const auto frame = [&](const json& p) { return "event: progress\ndata: " + compact_json(p) + "\n\n"; };
    const auto at = [&](const std::string& f) { return got.find(f); };
    ASSERT_NE(at(frame(progress("j1", "libraries", 2, 10))), std::string::npos) << got;
    ASSERT_NE(at(frame(progress("j2", "assets", 3, 10))), std::string::npos) << got;
    EXPECT_LT(at(frame(progress("j1", "libraries", 2, 10))), at(frame(progress("j2", "assets", 3, 10))));
    EXPECT_EQ(at("\"job\":\"j3\""), std::string::npos) << got;
    EXPECT_EQ(at("\"job\":\"j4\""), std::string::npos) << got;
    EXPECT_EQ(at("不再重放"), std::string::npos) << got;
}

TEST_F(BrowserServerTest, RefusesALargeBodyFromAForeignHostBeforeReadingIt) {
    // Only the head is sent: a server that waited for the body would answer nothing.
    for (const std::string& head : {
             "POST /ipc/echo HTTP/1.1\r\nHost: quarn.example\r\nX-Quarn-Token: " + server.token() +
                 "\r\nContent-Type: application/json\r\nContent-Length: 60000000\r\n\r\n",
             "POST /ipc/echo HTTP/1.1\r\nHost: " + host +
                 "\r\nContent-Type: application/json\r\nContent-Length: 60000000\r\n\r\n",  // no token
             "PUT /index.html HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 60000000\r\n\r\n",
         }) {
        Conn c(server.port());
        c.send(head);
        Answer a = parse(c.read_all());
        EXPECT_TRUE(a.status == 403 || a.status == 405) << head;
        EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << head;
        EXPECT_TRUE(c.closed()) << head;
    }
    // Anything but an authorised call has a small body.
    Answer page = request("GET", "/", "Host: " + host + "\r\n", std::string(100 * 1024, 'x'));
    EXPECT_EQ(page.status, 413);
    // An authorised call may carry a large one.
    EXPECT_EQ(call("echo", "\"" + std::string(1 << 20, 'x') + "\"").status, 200);
}

TEST_F(BrowserServerTest, RefusesArgumentsNestedTooDeeply) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    Answer a = call("echo", deep);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(call("echo", "{}").status, 200);  // still serving
    EXPECT_EQ(browser_answer_status("POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Quarn-Token: " +
                                        server.token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(deep.size()) + "\r\n\r\n" + deep,
                                    server.port(), server.token()),
              400);
}

// The head of an authorised JSON call to "echo", without its length.
std::string echo_head(const BrowserServer& server) {
    return "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
           "\r\nX-Quarn-Token: " + server.token() + "\r\nContent-Type: application/json\r\n";
}

TEST(BrowserServerLimitsTest, HalfSentRequestsNeitherStayNorStopALegitimateCall) {
    BrowserServer server{BrowserServerLimits{.max_connections = 8, .head_time = 300ms}};
    ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string call = echo_head(server) + "Content-Length: 2\r\nConnection: close\r\n\r\n{}";

    // Far more half-sent heads than the server keeps connections.
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<Conn>(server.port()));
        slow.back()->send("POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Quar");
    }
    Conn legit(server.port());
    legit.send(call);
    EXPECT_EQ(parse(legit.read_all()).status, 200);

    // Each of them is closed: pushed out by a newer connection, or when its head time is up.
    for (auto& c : slow) {
        c->read_all();
        EXPECT_TRUE(c->closed());
    }
}

TEST(BrowserServerLimitsTest, TrickledBodiesNeitherStayNorStopALegitimateCall) {
    BrowserServer server{BrowserServerLimits{.max_connections = 16}};
    ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string call = echo_head(server) + "Content-Length: 2\r\nConnection: close\r\n\r\n{}";

    // Without the token: a body to the page is refused at once, before any of it is read.
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 48; ++i) {
        slow.push_back(std::make_unique<Conn>(server.port()));
        slow.back()->send("GET / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 60000\r\n\r\nxx");
    }
    for (auto& c : slow) {
        EXPECT_EQ(parse(c->read_all()).status, 413);
        EXPECT_TRUE(c->closed());
    }
    // A call whose body never comes whole gives its place up to a newer connection.
    slow.clear();
    for (int i = 0; i < 48; ++i) {
        slow.push_back(std::make_unique<Conn>(server.port()));
        slow.back()->send(echo_head(server) + "Content-Length: 60000\r\n\r\n\"x");
    }
    Conn legit(server.port());
    legit.send(call);
    EXPECT_EQ(parse(legit.read_all()).status, 200);
    // The oldest was closed to make room.
    slow.front()->read_all();
    EXPECT_TRUE(slow.front()->closed());
}

TEST(BrowserServerLimitsTest, AnswersBusyWhenEveryConnectionIsInUse) {
    BrowserServer server{BrowserServerLimits{.max_connections = 3}};
    ASSERT_TRUE(server.start(0, [](App&) { return std::make_unique<FakeBackend>(); }));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::unique_ptr<Conn>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<Conn>(server.port()));
        streams.back()->send("GET /events?token=" + server.token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        streams.back()->read_until(": connected");
    }
    Conn extra(server.port());
    extra.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(parse(extra.read_all()).status, 503);

    streams.pop_back();  // one stream goes away, and its place is free again
    int status = 0;
    EXPECT_TRUE(test::wait_until([&] {
        Conn again(server.port());
        again.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        status = parse(again.read_all()).status;
        return status != 503;
    }));
    EXPECT_EQ(status, 200);
}

TEST(BrowserRequestTest, StatusOfRawRequests) {
    const std::string tok(64, 'a');
    const std::string h = "Host: 127.0.0.1:5000\r\n";
    const std::string ws =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        std::string raw;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n" + h + "\r\n", 200},
        {"GET / HTTP/1.1\r\n" + h, 0},
        {"GET /nothing HTTP/1.1\r\n" + h + "\r\n", 404},
        {"GET / HTTP/1.1\r\nHost: evil\r\n\r\n", 403},
        {"POST /ipc/x HTTP/1.1\r\n" + h + "X-Quarn-Token: " + tok + "\r\nContent-Length: 2\r\n\r\n{}", 200},
        {"POST /ipc/x HTTP/1.1\r\n" + h + "X-Quarn-Token: " + tok + "\r\nContent-Length: 5\r\n\r\n{}", 0},
        {"POST /ipc/x HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\n{}", 403},
        {"POST /ipc/x HTTP/1.1\r\n" + h + "X-Quarn-Token: " + tok +
             "\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n{x}",
         400},
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 431},
        // The page and the events take no body, whatever its size or framing.
        {"GET / HTTP/1.1\r\n" + h + "Content-Length: 1\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n", 413},
        {"GET /events?token=" + tok + " HTTP/1.1\r\n" + h + "Content-Length: 60000\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", 200},
        // A method the address does not take is refused before its body.
        {"POST / HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\n{}", 405},
        {"GET /ipc/x HTTP/1.1\r\n" + h + "X-Quarn-Token: " + tok + "\r\n\r\n", 405},
        {"POST /events?token=" + tok + " HTTP/1.1\r\n" + h + "\r\n", 405},
        // Any other path is not there, whatever the method.
        {"POST /nothing HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\n{}", 404},
        {"DELETE /nothing HTTP/1.1\r\n" + h + "\r\n", 404},
        // The calls' WebSocket: with the token, and nothing but a WebSocket.
        {"GET /ipc?token=" + tok + " HTTP/1.1\r\n" + h + ws + "\r\n", 101},
        {"GET /ipc?token=" + tok + " HTTP/1.1\r\n" + h + "\r\n", 426},
        {"GET /ipc?token=nope HTTP/1.1\r\n" + h + ws + "\r\n", 403},
        {"GET /ipc HTTP/1.1\r\n" + h + ws + "\r\n", 403},
        {"GET /ipc?token=" + tok + " HTTP/1.1\r\nHost: evil\r\n" + ws + "\r\n", 403},
        {"POST /ipc?token=" + tok + " HTTP/1.1\r\n" + h + ws + "\r\n", 405},
        {"GET /ipc?token=" + tok + " HTTP/1.1\r\n" + h + ws + "Content-Length: 5\r\n\r\nhello", 413},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_answer_status(c.raw, 5000, tok), c.status) << c.raw.substr(0, 80);
}

TEST_F(BrowserServerTest, RequestExitEndsWaitAndStopsServing) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        server.wait();
        returned = true;
    });
    // While the waiter blocks, the server answers a whole call: wait does not end on its own.
    EXPECT_EQ(call("echo", "{}").status, 200);
    EXPECT_FALSE(returned);

    server.app().request_exit();
    waiter.join();  // blocks for good (and the test times out) if the exit did not end the wait
    EXPECT_TRUE(returned);
    server.wait();  // stays ended: a second wait returns at once
    server.app().request_exit();  // and a second exit is harmless

    // Nothing is answered any more (read until the peer closes or a moment has passed).
    Conn late(server.port());
    late.send("POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Quarn-Token: " + server.token() +
              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(late.read_until("HTTP/1.1", 500ms).find("HTTP/1.1"), std::string::npos);
}

}  // namespace
}  // namespace quarn::shell
