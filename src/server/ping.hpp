#pragma once
// The server list ping: the game's status protocol over TCP (handshake, status request, the
// status document in JSON, one ping/pong for the latency).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace quarn::server {

inline constexpr std::uint16_t kDefaultGamePort = 25565;
inline constexpr std::uint32_t kStatusProtocol = 767;

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 literal ("::1", used whole). A port
// that is empty, not a number or above 65535 gives the default port.
struct ServerAddress {
    std::string host;
    std::uint16_t port = kDefaultGamePort;
};
ServerAddress parse_server_address(std::string_view address);

// VarInt: 7 bits a byte, least significant first, the high bit set on every byte but the
// last; written unsigned, so a negative number takes five bytes.
void write_varint(std::string& out, std::uint32_t value);

// Reads a VarInt one byte at a time; a fifth byte that still has its high bit set is too long.
class VarIntDecoder {
public:
    enum class Step { more, done, too_long };
    Step feed(std::uint8_t byte);
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 0;
    int count_ = 0;
};

// VarInt(length of id and payload) + VarInt(id) + payload.
std::string encode_packet(std::uint32_t id, std::string_view payload);
std::string handshake_packet(std::string_view host, std::uint16_t port);
std::string status_request_packet();
std::string ping_packet();

struct PingLimits {
    std::chrono::milliseconds total{6000};  // from name resolution to the end
    std::chrono::milliseconds pong{3000};   // counted from the moment the ping has been sent
    std::size_t max_status = 8u << 20;      // largest status text accepted (that size is accepted)
};

// The status answer as received, read from a buffer the way the exchange reads it from the
// socket: VarInt(packet length) and VarInt(packet id), both ignored, then VarInt(text length)
// and the text, which must be a JSON document; bytes after the text are left unread. An answer
// that stops short fails as a server that hangs up does ("服务器提前关闭了连接").
Result<json> parse_status_reply(std::string_view bytes, std::size_t max_status = PingLimits{}.max_status);

// The exchange itself: the server's status document, with "latency" (whole milliseconds) set
// when it is an object. The whole exchange ends within `limits.total` ("连接超时").
Result<json> ping_status(const std::string& host, std::uint16_t port, const PingLimits& limits = {});

}  // namespace quarn::server
