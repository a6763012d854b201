/*
 * Gives blocking TCP with deadlines on top of non-blocking sockets. resolve turns a host into
 * addresses, connect_tcp tries each address in turn, and send_all and Reader move bytes. Every
 * wait goes through wait_for with the caller's Deadline. Errors come back as NetError, which holds
 * a reason for the user and a timed_out flag that connect_tcp uses to tell a deadline from other
 * failures. Socket owns one descriptor and closes it on reset or reassignment.
 */
#include "server/net.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system_text.hpp"
#include "util/tasks.hpp"

namespace quarn::server::net {

namespace {

// Reader grows its buffer by this much before each recv.
constexpr std::size_t kChunk = 64 * 1024;

NetError timeout() { return NetError{true, "连接超时"}; }

// Waits until fd is ready for `events` or the deadline passes.
NetResult<void> wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        // The time left rounds up, so 0.4 ms still waits 1 ms instead of timing out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return std::unexpected(timeout());
        pollfd p{fd, events, 0};
        // Each poll waits at most 60 s and then loops to work out the time left again, which also
        // keeps the timeout inside an int.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) return {};
        // EINTR, and a poll that timed out before the deadline, both go round the loop again.
        if (n < 0 && errno != EINTR) return std::unexpected(NetError{false, system_text(errno)});
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A lookup that may outlive its caller: the caller stops waiting at its deadline and the
// worker finishes on its own.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int status = 0;
    int system_error = 0;
    AddrList list;
};

NetResult<AddrList> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // A numeric address is resolved at once, on this thread, because AI_NUMERICHOST makes
    // getaddrinfo do no name lookup.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return AddrList(found);

    // The state is shared so that a worker still running after the caller timed out writes into
    // memory that stays alive until both are done with it.
    auto lookup = std::make_shared<Lookup>();
    spawn([lookup, host, service] {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        h.ai_flags = AI_NUMERICSERV;
        addrinfo* out = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &h, &out);
        // errno is copied right after the call, before locking, because an EAI_SYSTEM status needs
        // it.
        const int system_error = errno;
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->system_error = system_error;
        // On failure no list is taken over, so the shared list stays empty.
        lookup->list.reset(status == 0 ? out : nullptr);
        lookup->done = true;
        lookup->done_cv.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wakeups and a worker that finished before the wait began. On
    // timeout the worker runs on, and its result is freed with the last reference.
    if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return std::unexpected(timeout());
    if (lookup->status != 0) {
        const int status = lookup->status;
        return std::unexpected(
            NetError{false, "无法解析服务器地址 " + host + "（" + lookup_text(status, lookup->system_error) + "）"});
    }
    return std::move(lookup->list);
}

NetResult<Socket> connect_one(const addrinfo& a, Deadline deadline) {
    // The socket is non-blocking from the start, so that connect can be bounded by the deadline.
    Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (!s.valid()) return std::unexpected(NetError{false, system_text(errno)});
    if (::connect(s.fd(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(NetError{false, system_text(errno)});
        if (auto ready = wait_for(s.fd(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        int error = 0;
        socklen_t len = sizeof error;
        // Once the socket is writable, SO_ERROR tells whether the connect succeeded; if getsockopt
        // itself fails, its errno is taken as the error.
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error != 0) return std::unexpected(NetError{false, system_text(error)});
    }
    const int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    // Self-assignment is skipped, because reset would otherwise close the very descriptor being
    // kept.
    if (this != &o) {
        // The old descriptor is closed before the new one is taken, and the source is left at -1
        // so that it closes nothing.
        reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string system_text(int error) {
    switch (error) {
        // No network to use: the machine is not connected, or not to this network.
        case ENODEV:
        case ENONET: return "本机还没有连上网络，请连接 Wi-Fi 或网线";
        case ENETDOWN: return "网络未连接，请连接 Wi-Fi 或网线";
        case ENETUNREACH: return "网络不可达，请检查网络连接";
        case EADDRNOTAVAIL: return "本机没有可用的网络地址，请检查网络连接";
        case ENETRESET: return "网络连接被重置，请检查网络后重试";
        // The other side.
        case EHOSTUNREACH:
        case EHOSTDOWN: return "无法到达对方主机，请确认地址正确、对方在线且在同一网络";
        case ECONNREFUSED: return "连接被拒绝，请确认服务器已开启、地址和端口正确";
        case ETIMEDOUT: return "连接超时，请检查网络或稍后重试";
        case ECONNRESET: return "连接被对方重置，请稍后重试";
        case ECONNABORTED: return "连接被中止，请稍后重试";
        case EPIPE:
        case ENOTCONN:
        case ESHUTDOWN: return "连接已断开，请稍后重试";
        case EPROTO: return "网络通信出错，请稍后重试";
        // This machine.
        case EACCES:
        case EPERM: return "没有权限访问网络（可能被防火墙拦截），请允许本程序联网";
        case EADDRINUSE: return "端口已被占用，请关闭占用该端口的程序后重启本程序";
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT: return "本机不支持这类网络地址，请换用其他地址";
        case ENOPROTOOPT:
        case EOPNOTSUPP: return "系统不支持这项网络功能，请检查网络设置";
        case EMSGSIZE: return "数据过长，请缩短房间名后重试";
        case EAGAIN:
        case ENOBUFS: return "网络繁忙，请稍后重试";
        case ENOMEM: return "内存不足，请关闭一些程序后重试";
        case EMFILE:
        case ENFILE: return "打开的文件过多，请关闭一些程序后重试";
        case EINVAL: return "网络地址无效，请检查地址";
        // Whatever else a socket call may answer means the same to the user; the number is of
        // no help to them.
        default: return "网络出错，请检查网络连接后重试";
    }
}

std::string lookup_text(int status, int error) {
    // The few statuses with a more helpful hint are answered here; every other status falls back
    // to platform::lookup_reason.
    if (status == EAI_SYSTEM) return system_text(error);
    if (status == EAI_NONAME
#ifdef EAI_NODATA
        || status == EAI_NODATA
#endif
    )
        return "找不到这个地址，请检查地址是否拼写正确";
    if (status == EAI_FAIL) return "域名解析出错，请检查网络或稍后重试";
    return platform::lookup_reason(status, error);
}

NetResult<Socket> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline) {
    auto list = resolve(host, port, deadline);
    if (!list) return std::unexpected(list.error());
    // The failure names the address it was for: "无法连接到 example.org:25565（连接被拒绝）".
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    NetError last{false, "没有可用的地址"};
    // Addresses are tried in getaddrinfo's order, and the first one that connects is returned.
    for (const addrinfo* a = list->get(); a; a = a->ai_next) {
        auto s = connect_one(*a, deadline);
        if (s) return s;
        // A timeout ends the loop at once, because the deadline is shared and every later address
        // would time out too.
        if (s.error().timed_out) return std::unexpected(s.error());
        last = std::move(s.error());
    }
    // Only the last failure's reason is reported; when no address was tried it is the preset
    // "没有可用的地址".
    return std::unexpected(NetError{last.timed_out, "无法连接到 " + where + "（" + last.text + "）"});
}

NetResult<void> send_all(const Socket& s, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ready = wait_for(s.fd(), POLLOUT, deadline); !ready) return ready;
            continue;
        }
        // A send that returned 0 is reported as EPIPE.
        return std::unexpected(NetError{false, system_text(n < 0 ? errno : EPIPE)});
    }
    return {};
}

NetResult<void> Reader::fill(Deadline deadline) {
    // The buffer is emptied only once everything read has been consumed; otherwise unread bytes
    // stay and new data is appended after them.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    for (;;) {
        const std::size_t old = buffer_.size();
        // The buffer grows by kChunk before each recv and shrinks back to what arrived, so a
        // failed recv (n of -1) adds nothing.
        buffer_.resize(old + kChunk);
        const ssize_t n = ::recv(socket_.fd(), buffer_.data() + old, kChunk, 0);
        buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) return {};
        // 0 bytes means the peer closed the connection before the caller got what it was waiting
        // for.
        if (n == 0) return std::unexpected(NetError{false, "服务器提前关闭了连接"});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(NetError{false, system_text(errno)});
        // Would block: wait for input until the deadline, then try recv again.
        if (auto ready = wait_for(socket_.fd(), POLLIN, deadline); !ready) return ready;
    }
}

NetResult<std::uint8_t> Reader::byte(Deadline deadline) {
    // fill returns success only after adding at least one byte, so pos_ is in range after it.
    if (pos_ == buffer_.size())
        if (auto more = fill(deadline); !more) return std::unexpected(more.error());
    return static_cast<std::uint8_t>(buffer_[pos_++]);
}

NetResult<void> Reader::exact(std::size_t n, std::string& out, Deadline deadline) {
    while (n > 0) {
        if (pos_ == buffer_.size())
            if (auto more = fill(deadline); !more) return more;
        const std::size_t take = std::min(n, buffer_.size() - pos_);
        // Takes what is buffered, up to n, and fills again for the rest; on failure out keeps the
        // bytes already appended.
        out.append(buffer_, pos_, take);
        pos_ += take;
        n -= take;
    }
    return {};
}

}  // namespace quarn::server::net
