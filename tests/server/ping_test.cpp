/*
 * Checks the server status ping from the text of the address down to the message the user reads.
 * Address parsing, VarInt coding and packet framing are checked as pure functions. The exchange
 * itself runs against FakeStatusServer, a local server scripted through StatusScript with a
 * response, delays, a missing pong, an endless VarInt or a hang-up. parse_status_reply is held to
 * the same results as a socket given the same bytes. Errno texts and both time limits, the one
 * given as PingLimits and the one ping_server uses by itself, close the file.
 */
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "server/commands.hpp"
#include "server/net.hpp"
#include "server/ping.hpp"
#include "support/fake_status.hpp"
#include "support/wait.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using test::FakeStatusServer;
using test::StatusScript;
using steady = std::chrono::steady_clock;

// Each int is narrowed to char, so values up to 0xff land as single bytes, including those above
// 127.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Surrounding whitespace is trimmed, U+3000 included. A missing, non-numeric or out-of-range port
// falls back to 25565, while 0 is kept. A bare IPv6 literal is taken whole, so only brackets let
// it carry a port.
TEST(ServerAddress, SplitsHostAndPortAsTyped) {
    struct Case {
        const char* address;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"  mc.example.net:25566 \t", "mc.example.net", 25566},
        {"mc.example.net", "mc.example.net", 25565},
        {"mc.example.net:", "mc.example.net", 25565},
        {"mc.example.net:abc", "mc.example.net", 25565},
        {"mc.example.net:65536", "mc.example.net", 25565},
        {"mc.example.net:-1", "mc.example.net", 25565},
        {"mc.example.net:0", "mc.example.net", 0},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        // IPv6: a bare literal is the host whole; brackets allow a port.
        {"::1", "::1", 25565},
        {"fe80::1:25566", "fe80::1:25566", 25565},
        {"[::1]:25566", "::1", 25566},
        {"[::1]", "::1", 25565},
        {"[2001:db8::7]:", "2001:db8::7", 25565},
        {"[::1]:x", "::1", 25565},
        {"\u3000play.example.org:19132\u3000", "play.example.org", 19132},
    };
    for (const auto& c : cases) {
        // Every case prints its address on failure.
        const ServerAddress a = parse_server_address(c.address);
        EXPECT_EQ(a.host, c.host) << c.address;
        EXPECT_EQ(a.port, c.port) << c.address;
    }
}

// A VarInt carries seven bits per byte and the high bit asks for another byte, so any 32-bit value
// needs at most five bytes; negative numbers, written unsigned, always take all five.
TEST(StatusProtocol, VarIntsRoundTripAndStopAtFiveBytes) {
    struct Case {
        std::uint32_t value;
        std::string encoded;
    };
    const Case cases[] = {
        {0, bytes({0x00})},
        {1, bytes({0x01})},
        {127, bytes({0x7f})},
        {128, bytes({0x80, 0x01})},
        {255, bytes({0xff, 0x01})},
        {767, bytes({0xff, 0x05})},
        {2097151, bytes({0xff, 0xff, 0x7f})},
        {2147483647, bytes({0xff, 0xff, 0xff, 0xff, 0x07})},
        {0xffffffffu, bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},  // -1 written unsigned
        {0x80000000u, bytes({0x80, 0x80, 0x80, 0x80, 0x08})},  // the smallest negative number
    };
    for (const auto& c : cases) {
        std::string out;
        write_varint(out, c.value);
        EXPECT_EQ(out, c.encoded) << c.value;
        VarIntDecoder d;
        VarIntDecoder::Step step = VarIntDecoder::Step::more;
        std::size_t used = 0;
        // Bytes are fed one at a time until the decoder stops asking for more; comparing used with
        // the length then checks that it stopped at the encoding's last byte and not earlier.
        while (step == VarIntDecoder::Step::more && used < out.size())
            step = d.feed(static_cast<std::uint8_t>(out[used++]));
        EXPECT_EQ(step, VarIntDecoder::Step::done) << c.value;
        EXPECT_EQ(used, out.size()) << c.value;
        EXPECT_EQ(d.value(), c.value);
    }
    VarIntDecoder endless;
    // Four continuation bytes still ask for more; a fifth with its high bit set would need a sixth
    // byte, so the decoder gives up with too_long.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(endless.feed(0x80), VarIntDecoder::Step::more);
    EXPECT_EQ(endless.feed(0x80), VarIntDecoder::Step::too_long);
}

TEST(StatusProtocol, PacketsCarryHostPortAndTheNumber42) {
    EXPECT_EQ(handshake_packet("mc.example.net", 25565),
              bytes({0x15, 0x00, 0xff, 0x05, 0x0e}) + "mc.example.net" + bytes({0x63, 0xdd, 0x01}));
    EXPECT_EQ(status_request_packet(), bytes({0x01, 0x00}));
    // The ping packet's payload ends in the number 42.
    EXPECT_EQ(ping_packet(), bytes({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 42}));
    // A length of 200 needs two bytes of its own.
    const std::string payload(199, 'x');
    // The length counts the id as well: 199 bytes of payload plus one id byte make 200, which is
    // above 127 and so takes two VarInt bytes.
    EXPECT_EQ(encode_packet(3, payload), bytes({0xc8, 0x01, 0x03}) + payload);
}

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
    // Binding to port 0 lets the kernel pick a free port; getsockname reads which one, and closing
    // the socket without listen leaves that port with nothing behind it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port comes back in network byte order.
    return ntohs(a.sin_port);
}

// Where the time is not what a check is about, the exchange gets limits only a fault reaches: a
// loaded machine may keep the fake server waiting for seconds.
constexpr PingLimits kPatient{.total = test::kPatience, .pong = test::kPatience};

// The command's exchange (the address read as typed) with those limits.
Result<json> ping_patiently(const std::string& address) {
    // Parsed first, so these tests read the address exactly as the command does.
    const ServerAddress a = parse_server_address(address);
    return ping_status(a.host, a.port, kPatient);
}

// The status carries a "latency" field of its own, which the exchange replaces.
const char* kStatus =
    R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3},)"
    R"("description":{"text":"A Quarn test server"},"latency":"from the server"})";

TEST(Ping, AnswersTheStatusWithTheRoundTripAsLatency) {
    // With the pong held back 400 ms, the round trip, and so the latency, cannot be shorter than
    // that.
    FakeStatusServer server({.response = FakeStatusServer::status(kStatus), .pong_delay = 400ms});
    const std::string address = "  127.0.0.1:" + std::to_string(server.port()) + " ";
    auto r = ping_patiently(address);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["players"]["online"], 3);
    EXPECT_EQ((*r)["description"]["text"], "A Quarn test server");
    // The server's own "latency" is replaced by the pong's round trip.
    ASSERT_TRUE((*r)["latency"].is_number_unsigned());
    EXPECT_GE((*r)["latency"].get<std::uint64_t>(), 400u);
    // The handshake names the host as typed and the port.
    ASSERT_EQ(server.handshakes().size(), 1u);
    // The host in the handshake is the trimmed text the user typed, not a resolved address.
    EXPECT_EQ(server.handshakes()[0], handshake_packet("127.0.0.1", server.port()));
}

TEST(Ping, ReachesBracketedIpv6AndNamedHosts) {
    // Reached through the bracketed ::1 literal, this server must see the host in its handshake
    // without the brackets.
    FakeStatusServer v6({.response = FakeStatusServer::status(R"({"v":6})")}, true);
    auto r = ping_patiently("[::1]:" + std::to_string(v6.port()));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["v"], 6);
    EXPECT_EQ(v6.handshakes().at(0), handshake_packet("::1", v6.port()));

    FakeStatusServer v4({.response = FakeStatusServer::status(R"({"v":4})")});
    // A name is resolved to connect, yet the handshake still carries the name as typed.
    auto named = ping_patiently("localhost:" + std::to_string(v4.port()));
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ((*named)["v"], 4);
    EXPECT_EQ(v4.handshakes().at(0), handshake_packet("localhost", v4.port()));
}

// A server that never answers the ping is not an error: the latency is taken before the pong wait,
// and the reply still comes back.
TEST(Ping, WithoutAPongTheLatencyIsTheConnectTime) {
    FakeStatusServer server({.response = FakeStatusServer::status(kStatus), .pong = false});
    const PingLimits limits{.total = test::kPatience, .pong = 300ms};
    const auto start = steady::now();
    auto r = ping_status("127.0.0.1", server.port(), limits);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
    ASSERT_TRUE(r) << r.error().message;
    const auto latency = (*r)["latency"].get<std::uint64_t>();
    // The pong wait came after the latency was taken and is not part of it.
    EXPECT_GE(static_cast<std::uint64_t>(elapsed), latency + 300);
}

// Only an object can take a latency field, so other documents come back exactly as the server sent
// them.
TEST(Ping, DocumentsThatAreNotObjectsComeBackUnchanged) {
    for (const char* text : {R"("just a string")", "42", "[1,2]", "null"}) {
        FakeStatusServer server({.response = FakeStatusServer::status(text)});
        auto r = ping_patiently("127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        EXPECT_EQ(*r, json::parse(text)) << text;
    }
}

TEST(Ping, AcceptsAStatusOfExactly8MiB) {
    // 8 << 20 is 8,388,608 bytes; the two quotes take two of them, leaving 8,388,606 letters, so
    // the text sits exactly at the limit.
    std::string text = "\"" + std::string((8u << 20) - 2, 'a') + "\"";
    ASSERT_EQ(text.size(), 8u << 20);
    FakeStatusServer server({.response = FakeStatusServer::status(text)});
    auto r = ping_patiently("127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(r->get_ref<const std::string&>().size(), (8u << 20) - 2);
}

// Status header: packet length, packet id, then the text length.
std::string header_announcing(std::uint32_t text_length) {
    // The packet length is written as 5 whatever text length is announced, and no text follows, so
    // each check rests on the announced length alone.
    std::string h;
    write_varint(h, 5);
    write_varint(h, 0);
    write_varint(h, text_length);
    return h;
}

// Each broken reply must end the exchange with its own message, never a hang. 0x80000000 read as a
// signed length is negative and is rejected as too large, the same as 8 MiB + 1. Nesting stops at
// 256 levels, so a million brackets fail fast.
TEST(Ping, FaultyServersEndWithTheirMessage) {
    struct Case {
        const char* what;
        StatusScript script;
        std::string expected;  // whole message, or its beginning when it ends in '*'
    };
    const std::vector<Case> cases = {
        {"8 MiB + 1 announced", {.response = header_announcing((8u << 20) + 1)}, "响应过大"},
        {"negative length", {.response = header_announcing(0x80000000u)}, "响应过大"},
        {"over-long VarInt", {.response = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})}, "VarInt 过长"},
        {"endless VarInt", {.response = "", .endless = true}, "VarInt 过长"},
        {"over-long text length", {.response = bytes({0x05, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff})}, "VarInt 过长"},
        {"bad JSON", {.response = FakeStatusServer::status("{\"description\": ")}, "解析失败: *"},
        {"not JSON", {.response = FakeStatusServer::status("<html>")}, "解析失败: *"},
        {"invalid UTF-8", {.response = FakeStatusServer::status("\"\xff\xfe\"")}, "解析失败: *"},
        {"nested a million deep",
         {.response = FakeStatusServer::status(std::string(1'000'000, '[') + std::string(1'000'000, ']'))},
         "解析失败: JSON 嵌套层数超过 256 层"},
        {"closed before the text", {.response = header_announcing(100) + "{\"a\":", .hang_up = true},
         "服务器提前关闭了连接"},
        {"closed before the status", {.response = "", .hang_up = true}, "服务器提前关闭了连接"},
    };
    for (const auto& c : cases) {
        FakeStatusServer server(c.script);
        auto r = ping_status("127.0.0.1", server.port(), kPatient);
        ASSERT_FALSE(r) << c.what;
        // Parser messages carry details after their prefix, so a trailing '*' asks only for the
        // beginning to match.
        if (c.expected.ends_with('*')) {
            EXPECT_TRUE(r.error().message.starts_with(c.expected.substr(0, c.expected.size() - 1)))
                << c.what << ": " << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, c.expected) << c.what;
        }
    }
}

// The reply read from a received buffer: what the socket would give for the same bytes from a
// server that hangs up after them, document or message alike (the socket adds the latency).
TEST(StatusReply, ABufferReadsAsTheSocketDoes) {
    // The same bytes are read both from a buffer and from a server that hangs up after sending
    // them; the results must agree, document or error message alike.
    const std::string status = FakeStatusServer::status(R"({"players":{"online":3},"description":"甲"})");
    const std::vector<std::string> replies = {
        status,
        status + ping_packet(),  // what follows the status is left unread
        FakeStatusServer::status("[1,2]"),
        header_announcing((8u << 20) + 1),
        header_announcing(0x80000000u),
        bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
        FakeStatusServer::status("{\"description\": "),
        FakeStatusServer::status(std::string(300, '[') + std::string(300, ']')),
        header_announcing(100) + "{\"a\":",
        status.substr(0, 2),
        bytes({0x05, 0x80}),
        "",
    };
    for (const std::string& reply : replies) {
        auto from_buffer = parse_status_reply(reply);
        FakeStatusServer server({.response = reply, .hang_up = true});
        auto from_socket = ping_status("127.0.0.1", server.port(), kPatient);
        ASSERT_EQ(from_buffer.has_value(), from_socket.has_value()) << testing::PrintToString(reply);
        if (from_buffer) {
            // Only the socket adds a latency, and only to objects, so it is removed before
            // comparing.
            if (from_socket->is_object()) from_socket->erase("latency");
            EXPECT_EQ(*from_buffer, *from_socket);
        } else {
            EXPECT_EQ(from_buffer.error().message, from_socket.error().message);
        }
    }
    // The largest text accepted is the limit itself.
    EXPECT_TRUE(parse_status_reply(FakeStatusServer::status(R"("ab")"), 4));
    auto over = parse_status_reply(FakeStatusServer::status(R"("abc")"), 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "响应过大");
}

TEST(Ping, AFailedConnectionNamesTheAddressAndWhy) {
    // Connecting to a port with nothing behind it is refused, and the message names the address
    // and says what to check.
    const std::string port = std::to_string(closed_port());
    auto r = ping_server("127.0.0.1:" + port);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "无法连接到 127.0.0.1:" + port + "（连接被拒绝，请确认服务器已开启、地址和端口正确）");
    auto v6 = ping_server("[::1]:" + port);
    ASSERT_FALSE(v6);
    EXPECT_TRUE(v6.error().message.starts_with("无法连接到 [::1]:" + port + "（")) << v6.error().message;
    // A name no resolver knows (".invalid" never resolves) is named too.
    auto unknown = ping_server("quarn-test.invalid:25565");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("无法解析服务器地址 quarn-test.invalid（"))
        << unknown.error().message;
    // No host at all is said as such, whatever port is given.
    for (const char* empty : {"", "  \t", ":25565", " :", "[]", "[]:25565"}) {
        auto none = ping_server(empty);
        ASSERT_FALSE(none) << empty;
        EXPECT_EQ(none.error().message, "服务器地址为空") << empty;
    }
}

// Whatever a socket call of the LAN or the ping answers, the user reads what it means and what
// to do, never a number ("系统错误（errno 19）" when the machine had no network yet).
TEST(NetworkText, EveryErrnoSaysWhatToDo) {
    // Every errno from 1 to 139 must map to words that contain "请" and never show the raw number.
    for (int e = 1; e < 140; ++e) {
        const std::string text = net::system_text(e);
        EXPECT_EQ(text.find("errno"), std::string::npos) << e << " " << text;
        EXPECT_NE(text.find("请"), std::string::npos) << e << " " << text;
    }
    EXPECT_EQ(net::system_text(ENODEV), "本机还没有连上网络，请连接 Wi-Fi 或网线");
    EXPECT_EQ(net::lookup_text(EAI_SYSTEM, ENETUNREACH), "网络不可达，请检查网络连接");
    EXPECT_EQ(net::lookup_text(EAI_NONAME, 0), "找不到这个地址，请检查地址是否拼写正确");
}

TEST(Ping, SlowServersRunOutOfTime) {
    // Status late and no pong, or no answer at all: the whole exchange is cut at its limit.
    const PingLimits limits{.total = 1200ms, .pong = 3000ms};
    // The first script answers after 700 ms but sends no pong, so its pong wait would run to 3700
    // ms; the second never answers within the limit.
    for (const StatusScript& script :
         {StatusScript{.response = FakeStatusServer::status(kStatus), .delay = 700ms, .pong = false},
          StatusScript{.response = FakeStatusServer::status(kStatus), .delay = 60s}}) {
        FakeStatusServer server(script);
        const auto start = steady::now();
        auto r = ping_status("127.0.0.1", server.port(), limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "连接超时");
        // The exchange gives up no earlier than its total limit.
        EXPECT_GE(steady::now() - start, limits.total);
    }
}

// ping_server sets its own limits; a server that stays silent is cut only after at least six
// seconds.
TEST(Ping, AStalledServerIsCutAfterSixSeconds) {
    FakeStatusServer server({.response = FakeStatusServer::status(kStatus), .delay = 60s});
    const auto start = steady::now();
    auto r = ping_server("127.0.0.1:" + std::to_string(server.port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "连接超时");
    EXPECT_GE(steady::now() - start, 6s);
}

}  // namespace
}  // namespace quarn::server
