#pragma once
// A loopback server that speaks the game's status protocol for the ping tests and benchmark:
//
//     FakeStatusServer server({.response = FakeStatusServer::status(R"({"players":{}})")});
//     ping_status("127.0.0.1", server.port());
//
// Each connection reads the handshake and the status request, waits `delay`, sends
// `response` (any bytes: well-formed, over-long, cut short), then answers the ping with a pong
// after `pong_delay`, or holds the connection open without a word when `pong` is off (or hangs
// up at once with `hang_up`).

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace quarn::test {

struct StatusScript {
    std::string response;
    std::chrono::milliseconds delay{0};
    bool pong = true;
    std::chrono::milliseconds pong_delay{0};
    bool endless = false;  // after `response`, keep sending 0x80 bytes until the client leaves
    bool hang_up = false;  // close the connection right after `response`
};

class FakeStatusServer final : public LoopbackListener {
public:
    explicit FakeStatusServer(StatusScript script, bool ipv6 = false);
    ~FakeStatusServer() override;

    // A status response packet carrying `text` as its document.
    static std::string status(std::string_view text);
    // The first packet of each connection, as received (length prefix included).
    std::vector<std::string> handshakes() const;

protected:
    void serve(int fd) override;

private:
    StatusScript script_;
    mutable std::mutex mutex_;
    std::vector<std::string> handshakes_;
};

}  // namespace quarn::test
