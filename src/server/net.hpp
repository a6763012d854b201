#pragma once
// Plain sockets with deadlines for the server ping and the LAN rooms: every wait ends at a
// given moment, so no call can outlast its caller's limit. A failure carries the system's
// text and whether the deadline passed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn::server::net {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

struct NetError {
    bool timed_out = false;
    std::string text;
};

template <class T = void>
using NetResult = std::expected<T, NetError>;

// One open descriptor, closed when the owner goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// What an errno value of a socket call means, in the user's words and with what to do about
// it ("连接被拒绝，请确认服务器已开启、地址和端口正确"); never the bare number.
std::string system_text(int error);
// The same for a name lookup that failed (a getaddrinfo status; EAI_SYSTEM reads `error`).
std::string lookup_text(int status, int error);

// Resolves host (a numeric address needs no lookup; a name is looked up by the system
// resolver on a worker, waited for at most until `deadline`) and connects to each address
// in turn until one accepts. A failure's text is the last attempt's (or the lookup's).
NetResult<Socket> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline);

NetResult<void> send_all(const Socket& s, std::string_view bytes, Deadline deadline);

// Buffered reading from a connected socket. A peer that closes early is an error.
class Reader {
public:
    explicit Reader(const Socket& s) : socket_(s) {}

    NetResult<std::uint8_t> byte(Deadline deadline);
    // Appends exactly n bytes to out; the buffer grows with what arrives, so an announced
    // size that never comes costs no memory.
    NetResult<void> exact(std::size_t n, std::string& out, Deadline deadline);

private:
    NetResult<void> fill(Deadline deadline);

    const Socket& socket_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

}  // namespace quarn::server::net
