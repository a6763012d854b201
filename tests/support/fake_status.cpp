/*
 * Serves each connection of a loopback listener by a StatusScript. It reads the handshake and the
 * status request as length-prefixed packets and records the handshake under the mutex, so
 * handshakes() can read it from the test's thread. It then waits and sends the scripted bytes.
 * After that it either streams filler, hangs up, or echoes the ping and holds the connection until
 * the client leaves.
 */
#include "support/fake_status.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "server/ping.hpp"

namespace quarn::test {

namespace {

std::optional<char> read_byte(int fd) {
    char c;
    for (;;) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 1) return c;
        // An interrupted read is retried; end of stream and any other error both answer nullopt.
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

// One packet, its length prefix included.
std::optional<std::string> read_packet(int fd) {
    std::string raw;
    std::uint32_t length = 0;
    for (int i = 0;; ++i) {
        auto b = read_byte(fd);
        // The length is a varint of at most five bytes, seven bits each, low group first: 0x96
        // 0x01 gives 0x16 + (1 << 7) = 150. A sixth length byte answers nullopt.
        if (!b || i == 5) return std::nullopt;
        raw.push_back(*b);
        length |= static_cast<std::uint32_t>(*b & 0x7f) << (7 * i);
        if (!(*b & 0x80)) break;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        auto b = read_byte(fd);
        if (!b) return std::nullopt;
        raw.push_back(*b);
    }
    return raw;
}

// Waits `d`, or less when the client goes away (or the server stops) first. Answers whether
// the client is still there.
bool pause(int fd, std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // poll answers 0 only on timeout, so incoming data, a hang-up or an error ends the wait early
    // and answers false.
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
}

}  // namespace

FakeStatusServer::FakeStatusServer(StatusScript script, bool ipv6) : LoopbackListener(ipv6), script_(std::move(script)) {
    start();
}

FakeStatusServer::~FakeStatusServer() { stop(); }

std::string FakeStatusServer::status(std::string_view text) {
    std::string payload;
    server::write_varint(payload, static_cast<std::uint32_t>(text.size()));
    payload.append(text);
    return server::encode_packet(0, payload);
}

std::vector<std::string> FakeStatusServer::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

void FakeStatusServer::serve(int fd) {
    auto handshake = read_packet(fd);
    if (!handshake) return;
    {
        std::lock_guard lock(mutex_);
        handshakes_.push_back(*handshake);
    }
    if (!read_packet(fd)) return;  // the status request
    if (!pause(fd, script_.delay)) return;
    if (!send_all(fd, script_.response) || script_.hang_up) return;
    if (script_.endless) {
        // Every 0x80 byte has the continuation bit set, so a varint length never ends.
        const std::string more(4096, '\x80');
        while (send_all(fd, more)) {
        }
        return;
    }
    auto ping = read_packet(fd);
    if (!ping) return;
    // The ping is sent back whole, length prefix included, as the pong.
    if (script_.pong && pause(fd, script_.pong_delay)) {
        send_all(fd, *ping);
    }
    // Hold the connection until the client closes it (or the server stops).
    while (read_byte(fd)) {
    }
}

}  // namespace quarn::test
