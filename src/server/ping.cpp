/*
 * Runs the server list ping and the byte formats it needs. ping_server parses the address, and
 * ping_status hands it to exchange, which connects, sends the handshake and status request, reads
 * the status packet, then tries one ping/pong so the latency reflects a round trip rather than the
 * connect time. The packet readers are templates over a source, so parse_status_reply reads a
 * received buffer with the same code and the same failures as the socket. Failures travel as Stop
 * and become Result failures only in the public functions, where any timeout is reported as
 * "连接超时".
 */
#include "server/ping.hpp"

#include <optional>

#include "server/commands.hpp"
#include "server/net.hpp"
#include "util/failure.hpp"
#include "util/text.hpp"

namespace quarn::server {

namespace {

using net::Deadline;
using net::SteadyClock;

// Truncates to whole milliseconds; the steady clock keeps the difference from going negative.
std::uint64_t millis_since(SteadyClock::time_point t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count());
}

// What ended the exchange early: the deadline, or a message for the user.
struct Stop {
    bool timed_out = false;
    std::string message;
};

// Keeps the timed_out flag, so callers can tell a passed deadline from any other failure.
std::unexpected<Stop> stop_from(const net::NetError& e, std::string prefix = {}) {
    return std::unexpected(Stop{e.timed_out, std::move(prefix) + e.text});
}

// Where the answer's bytes come from: the socket, waited for until a deadline, or a buffer
// already received. Both give the same failures, so the reading below is shared.
class SocketSource {
public:
    SocketSource(net::Reader& in, Deadline deadline) : in_(in), deadline_(deadline) {}
    std::expected<std::uint8_t, Stop> byte() {
        auto b = in_.byte(deadline_);
        if (!b) return stop_from(b.error());
        return *b;
    }
    std::expected<void, Stop> exact(std::size_t n, std::string& out) {
        if (auto r = in_.exact(n, out, deadline_); !r) return stop_from(r.error());
        return {};
    }

private:
    net::Reader& in_;
    Deadline deadline_;
};

class BufferSource {
public:
    explicit BufferSource(std::string_view bytes) : rest_(bytes) {}
    std::expected<std::uint8_t, Stop> byte() {
        // An exhausted buffer fails the way a peer that hangs up early does.
        if (rest_.empty()) return ended();
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::expected<void, Stop> exact(std::size_t n, std::string& out) {
        // Checked before appending, so a short buffer leaves `out` unchanged.
        if (n > rest_.size()) return ended();
        out.append(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return {};
    }

private:
    static std::unexpected<Stop> ended() { return std::unexpected(Stop{false, "服务器提前关闭了连接"}); }
    std::string_view rest_;
};

template <class Source>
std::expected<std::uint32_t, Stop> read_varint(Source& in) {
    // A fresh decoder for each VarInt, since a decoder keeps its count and value once done.
    VarIntDecoder decoder;
    for (;;) {
        auto b = in.byte();
        if (!b) return std::unexpected(b.error());
        switch (decoder.feed(*b)) {
            case VarIntDecoder::Step::more: break;
            case VarIntDecoder::Step::done: return decoder.value();
            case VarIntDecoder::Step::too_long: return std::unexpected(Stop{false, "VarInt 过长"});
        }
    }
}

// Length, packet id and the 8 bytes of the number sent back; all ignored.
template <class Source>
std::expected<void, Stop> read_pong(Source& in) {
    // Packet length, then packet id.
    for (int i = 0; i < 2; ++i)
        if (auto v = read_varint(in); !v) return std::unexpected(v.error());
    std::string number;
    // The eight bytes are read only so the pong's arrival can be timed; their value is never
    // compared.
    return in.exact(8, number);
}

// A server's document is outside input: nesting deep enough to exhaust the stack when the
// answer is written out is refused like any other malformed text (`parse_json`).
Result<json> parse_status_text(const std::string& text) {
    auto doc = parse_json(text);
    // A text that is not JSON is told as such; the nesting limit in its own words.
    if (!doc) {
        const std::string& why = doc.error().message;
        // Only a reason json_reason_is_told accepts is shown as given; any other becomes the
        // generic "not valid JSON" text.
        return fail("解析失败: " + (json_reason_is_told(why) ? why
                                                                           : std::string("服务器返回的状态不是有效的 JSON")));
    }
    return doc;
}

// The status packet: length and id (ignored), the text's length and the text.
template <class Source>
std::expected<json, Stop> read_status(Source& in, std::size_t max_status) {
    // Packet length, packet id and text length, in that order; only the third is used.
    std::uint32_t fields[3];
    for (auto& f : fields) {
        auto v = read_varint(in);
        if (!v) return std::unexpected(v.error());
        f = *v;
    }
    // Read as signed, so a five-byte VarInt at or above 2^31 becomes negative and is refused
    // (0xFFFFFFFF gives -1). The bound is inclusive: a text of exactly max_status bytes is
    // accepted.
    const auto length = static_cast<std::int32_t>(fields[2]);
    if (length < 0 || static_cast<std::uint64_t>(length) > max_status) return std::unexpected(Stop{false, "响应过大"});
    std::string text;
    if (auto r = in.exact(static_cast<std::size_t>(length), text); !r) return std::unexpected(r.error());
    auto doc = parse_status_text(text);
    if (!doc) return std::unexpected(Stop{false, doc.error().message});
    return std::move(*doc);
}

std::expected<json, Stop> exchange(const std::string& host, std::uint16_t port, const PingLimits& limits) {
    const auto t0 = SteadyClock::now();
    // One deadline covers the name lookup, connect, send and the status read.
    const Deadline deadline = t0 + limits.total;

    auto socket = net::connect_tcp(host, port, deadline);
    if (!socket) return stop_from(socket.error());
    // Connect time stands as the latency unless the ping/pong below completes.
    std::uint64_t latency = millis_since(t0);

    if (auto sent = net::send_all(*socket, handshake_packet(host, port) + status_request_packet(), deadline); !sent)
        return stop_from(sent.error());

    net::Reader in(*socket);
    SocketSource source(in, deadline);
    auto doc = read_status(source, limits.max_status);
    if (!doc) return std::unexpected(doc.error());

    const auto t1 = SteadyClock::now();
    // A failed ping or pong does not lose the status already read; only a passed total deadline
    // does.
    if (net::send_all(*socket, ping_packet(), deadline)) {
        // With total 6000 ms and pong 3000 ms, a status done at 4500 ms gives the total deadline,
        // so a pong timeout is a timeout of the whole exchange; a status done at 1000 ms gives
        // 4000 ms, and a timeout there only keeps the connect latency.
        const Deadline pong_deadline = std::min(deadline, t1 + limits.pong);
        SocketSource pong_source(in, pong_deadline);
        if (auto pong = read_pong(pong_source); pong) {
            latency = millis_since(t1);
        } else if (pong.error().timed_out && pong_deadline == deadline) {
            return std::unexpected(Stop{true, {}});
        }
    } else if (SteadyClock::now() >= deadline) {
        return std::unexpected(Stop{true, {}});
    }

    // Arrays or other non-object documents are returned without latency.
    if (doc->is_object()) (*doc)["latency"] = latency;
    return std::move(*doc);
}

}  // namespace

ServerAddress parse_server_address(std::string_view address) {
    const std::string_view a = trim_unicode(address);
    // "[::1]:25566" gives host "::1" and port 25566, and "[::1]" the default port; anything other
    // than ':' after ']' falls through to the rules below.
    if (a.starts_with('[')) {
        if (const auto close = a.find(']'); close != std::string_view::npos) {
            const std::string_view rest = a.substr(close + 1);
            if (rest.empty() || rest.front() == ':')
                return {std::string(a.substr(1, close - 1)),
                        rest.empty() ? kDefaultGamePort : parse_u16(rest.substr(1)).value_or(kDefaultGamePort)};
        }
    }
    // The last colon splits host and port only when no other colon precedes it, so "::1" is kept
    // whole as the host, while "host:" fails parse_u16 and gets the default port.
    const auto colon = a.rfind(':');
    if (colon != std::string_view::npos && a.substr(0, colon).find(':') == std::string_view::npos)
        return {std::string(a.substr(0, colon)), parse_u16(a.substr(colon + 1)).value_or(kDefaultGamePort)};
    return {std::string(a), kDefaultGamePort};
}

// 300 is written as 0xAC 0x02; the do-while writes 0 as the single byte 0x00.
void write_varint(std::string& out, std::uint32_t value) {
    do {
        auto b = static_cast<std::uint8_t>(value & 0x7f);
        value >>= 7;
        if (value) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (value);
}

VarIntDecoder::Step VarIntDecoder::feed(std::uint8_t byte) {
    // count_ 4 is the fifth byte; a fifth byte without the high bit is accepted, and only its low
    // four bits fit in the value.
    if (count_ == 4 && (byte & 0x80)) return Step::too_long;
    value_ |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * count_);
    ++count_;
    return (byte & 0x80) ? Step::more : Step::done;
}

// The length counts the id's VarInt and the payload, so the empty status request becomes 0x01
// 0x00.
std::string encode_packet(std::uint32_t id, std::string_view payload) {
    std::string body;
    write_varint(body, id);
    body.append(payload);
    std::string out;
    write_varint(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// Protocol number, the host as a byte-length-prefixed string, the port big-endian, then the
// next-state VarInt 1.
std::string handshake_packet(std::string_view host, std::uint16_t port) {
    std::string p;
    write_varint(p, kStatusProtocol);
    write_varint(p, static_cast<std::uint32_t>(host.size()));
    p.append(host);
    p.push_back(static_cast<char>(port >> 8));
    p.push_back(static_cast<char>(port & 0xff));
    write_varint(p, 1);
    return encode_packet(0, p);
}

std::string status_request_packet() { return encode_packet(0, {}); }

// Packet id 1 with a fixed eight-byte number.
std::string ping_packet() { return encode_packet(1, std::string_view("\0\0\0\0\0\0\0\x2a", 8)); }

// No deadline applies here; a stop becomes a plain failure with its message.
Result<json> parse_status_reply(std::string_view bytes, std::size_t max_status) {
    BufferSource source(bytes);
    auto doc = read_status(source, max_status);
    if (!doc) return fail(std::move(doc.error().message));
    return std::move(*doc);
}

Result<json> ping_status(const std::string& host, std::uint16_t port, const PingLimits& limits) {
    auto doc = exchange(host, port, limits);
    // Every timeout is reported with the same text, whatever its stage.
    if (!doc) return fail(doc.error().timed_out ? "连接超时" : std::move(doc.error().message));
    return std::move(*doc);
}

Result<json> ping_server(std::string address) {
    const ServerAddress a = parse_server_address(address);
    // Nothing to resolve: said as it is, not as a name the resolver did not know.
    if (trim_unicode(a.host).empty()) return fail("服务器地址为空");
    // Uses the default PingLimits.
    return ping_status(a.host, a.port);
}

}  // namespace quarn::server
