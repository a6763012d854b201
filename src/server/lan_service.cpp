/*
 * Runs the LAN listener and announcer on one background thread. start opens a listener bound to
 * the announcement port, a sender socket and a wake-up pipe, and then starts run. run polls the
 * pipe and the listener, feeds received datagrams to the room table and, once per period, retries
 * the group join and sends the current room. stop sets stopping_, writes to the pipe so poll
 * returns at once, joins the thread and closes every descriptor. broadcast_mutex_ guards the room,
 * state_mutex_ guards the state and the errors, and join_mutex_ is taken first for joins and for
 * closing the sockets.
 */
#include "server/lan_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace quarn::server {

namespace {

// A datagram longer than this is not an announcement (the game's are far shorter).
constexpr std::size_t kReceiveBuffer = 1024;
// Datagrams taken in one go before the announcer gets its turn.
constexpr int kReceiveBatch = 64;

// inet_pton answers 1 only for valid dotted IPv4 text; both 0 and -1 give nothing.
std::optional<in_addr> ipv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a;
}

}  // namespace

LanConfig lan_config_from_env() {
    LanConfig c;
    // Only the exact value "off" switches the service off; any other value leaves it enabled.
    if (const char* v = std::getenv("QUARN_LAN"); v && std::string_view(v) == "off") c.enabled = false;
    return c;
}

// rooms_ is built from config_.clock. This works because config_ is declared before rooms_ and so
// is initialised first.
LanService::LanService(LanConfig config) : config_(std::move(config)), rooms_(config_.clock) {}

LanService::~LanService() { stop(); }

bool LanService::start() {
    // join_mutex_ is taken before state_mutex_, in the same order as rejoin, so the two calls
    // cannot deadlock each other.
    std::lock_guard join(join_mutex_);
    std::lock_guard lock(state_mutex_);
    // Only the first call from idle goes on. A second call, or one made after stop, answers false
    // and opens nothing.
    if (state_ != State::idle) return false;
    state_ = State::running;
    if (!config_.enabled) {
        // A service that is switched off still counts as started, but it has no socket or thread,
        // and both errors carry the same text.
        listen_error_ = broadcast_error_ = "局域网功能已关闭（QUARN_LAN=off）";
        return true;
    }
    open_listener();
    open_sender();
    int fds[2];
    // The pipe lets stop wake the thread's poll at once instead of waiting out the period.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string why = net::system_text(errno);
        listen_error_ = "无法启动局域网服务：" + why;
        broadcast_error_ = listen_error_;
        // Without a pipe the thread could not be woken, so no thread starts and both sockets are
        // closed. running() then reports false because there is no joinable thread.
        listener_.reset();
        sender_.reset();
        return true;
    }
    wake_read_ = net::Socket(fds[0]);
    wake_write_ = net::Socket(fds[1]);
    // The thread starts last, after every descriptor it reads has been set.
    thread_ = std::thread([this] { run(); });
    return true;
}

void LanService::stop() {
    {
        std::lock_guard lock(state_mutex_);
        // Marking the service stopped first makes a second stop return here and makes a later
        // start refuse.
        if (state_ == State::stopped) return;
        state_ = State::stopped;
    }
    stopping_ = true;
    if (wake_write_.valid()) {
        const char b = 1;
        // One byte on the pipe makes poll return. The result is ignored because a pipe that is
        // already full also wakes poll.
        [[maybe_unused]] auto n = ::write(wake_write_.fd(), &b, 1);
    }
    // A thread cannot join itself, so a stop made from the service's own thread skips the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // join_mutex_ keeps a rejoin from using the listener while it is being closed.
    std::lock_guard join(join_mutex_);
    listener_.reset();
    sender_.reset();
    wake_read_.reset();
    wake_write_.reset();
}

bool LanService::running() const {
    std::lock_guard lock(state_mutex_);
    // A running state without a thread (switched off, or the pipe failed) reports false.
    return state_ == State::running && thread_.joinable();
}

void LanService::set_broadcast(std::optional<Announcement> room) {
    std::lock_guard lock(broadcast_mutex_);
    broadcast_ = std::move(room);
}

std::optional<Announcement> LanService::broadcast() const {
    std::lock_guard lock(broadcast_mutex_);
    return broadcast_;
}

std::optional<std::string> LanService::listen_error() const {
    std::lock_guard lock(state_mutex_);
    return listen_error_;
}

std::optional<std::string> LanService::broadcast_error() const {
    std::lock_guard lock(state_mutex_);
    return broadcast_error_;
}

void LanService::set_broadcast_error(std::optional<std::string> e) {
    std::lock_guard lock(state_mutex_);
    broadcast_error_ = std::move(e);
}

// Called with join_mutex_ and state_mutex_ held, before the thread starts.
void LanService::open_listener() {
    // With the default port 4445 this gives the prefix "（UDP 4445）：" used by every listen error
    // below.
    const std::string where = "（UDP " + std::to_string(config_.port) + "）：";
    const auto group = ipv4(config_.group);
    const auto iface = ipv4(config_.interface);
    // If the group or the interface does not parse, listener_ stays invalid, so run polls -1 for
    // it and rejoin does nothing.
    if (!group || !iface) {
        listen_error_ = "无法监听局域网房间" + where + "地址无效";
        return;
    }
    net::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        listen_error_ = "无法监听局域网房间" + where + net::system_text(errno);
        return;
    }
    // Share the port with the game's own listener (and any other program that listens there).
    const int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(config_.port);
    // Binding to INADDR_ANY, not to the group, receives every datagram for this port, including
    // those sent to the group once it is joined.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        listen_error_ = "无法监听局域网房间" + where + net::system_text(errno);
        return;
    }
    listener_ = std::move(s);
    // The listener is kept even when the join fails, so that run and rejoin can try again; joined_
    // records whether they need to.
    listen_error_ = join_group();
    joined_ = !listen_error_;
}

// Called with join_mutex_ held, on a bound listener.
std::optional<std::string> LanService::join_group() {
    ip_mreq m{};
    // Both optionals hold values here, because open_listener binds a listener only after both
    // texts parsed.
    m.imr_multiaddr = *ipv4(config_.group);
    m.imr_interface = *ipv4(config_.interface);
    if (::setsockopt(listener_.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) return std::nullopt;
    if (errno == EADDRINUSE) return std::nullopt;  // already a member
    return "无法加入局域网组播组 " + config_.group + "：" + net::system_text(errno) + "（之后会自动重试）";
}

void LanService::rejoin() {
    // A lock-free first check keeps the usual joined case cheap. The check is repeated under
    // join_mutex_ because another thread may have joined, or stop may have begun, in the meantime.
    if (joined_) return;
    std::lock_guard join(join_mutex_);
    if (joined_ || stopping_ || !listener_.valid()) return;
    auto why = join_group();
    joined_ = !why;
    std::lock_guard lock(state_mutex_);
    // A successful join clears the listen error, so the next listing shows none.
    listen_error_ = std::move(why);
}

// Called with state_mutex_ held, before the thread starts.
void LanService::open_sender() {
    net::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        broadcast_error_ = "无法创建局域网广播：" + net::system_text(errno);
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system pick a free source port.
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        broadcast_error_ = "无法创建局域网广播：" + net::system_text(errno);
        return;
    }
    if (const auto iface = ipv4(config_.interface); iface && iface->s_addr != htonl(INADDR_ANY)) {
        if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_IF, &*iface, sizeof *iface) != 0) {
            broadcast_error_ = "无法创建局域网广播：" + net::system_text(errno);
            return;
        }
    }
    sender_ = std::move(s);
}

void LanService::run() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + config_.period;
    // poll ignores a -1 descriptor, so when the listener failed only the wake pipe is watched.
    pollfd fds[2] = {{wake_read_.fd(), POLLIN, 0}, {listener_.valid() ? listener_.fd() : -1, POLLIN, 0}};
    while (!stopping_) {
        // poll waits only until the next announcement is due, rounded up to whole milliseconds and
        // never negative.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - clock::now()).count();
        fds[0].revents = fds[1].revents = 0;
        const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
        // Checked again after poll, so that a wake from stop goes on neither to read nor to send.
        if (stopping_) break;
        if (n > 0 && fds[1].revents) receive();
        const auto now = clock::now();
        if (now >= next) {
            rejoin();
            announce();
            next += config_.period;
            // If the thread fell a full period behind, the schedule restarts from now instead of
            // catching up in a burst. With a period of 1500 ms, next at 3000 and now at 4600, next
            // becomes 4500, which is not later than now, so it is set to 6100.
            if (next <= now) next = now + config_.period;
        }
    }
}

void LanService::receive() {
    // The buffer is one byte over kReceiveBuffer, so a longer datagram shows up as n of 1025
    // instead of fitting exactly and passing the size check.
    char buffer[kReceiveBuffer + 1];
    // At most kReceiveBatch datagrams are taken per wake, so a flood cannot keep the loop from
    // announcing on time.
    for (int i = 0; i < kReceiveBatch; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(listener_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waiting, or an error that the next datagram may not have
        }
        // Oversized datagrams and non-IPv4 senders are skipped, but each still uses up one turn of
        // the batch.
        if (static_cast<std::size_t>(n) > kReceiveBuffer || from.sin_family != AF_INET) continue;
        char ip[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip)) continue;
        rooms_.heard(ip, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

void LanService::announce() {
    // The room is read and sent under one lock, so once `set_broadcast(nullopt)` returns no
    // announcement of the old room is still on its way.
    std::unique_lock lock(broadcast_mutex_);
    if (!broadcast_ || !sender_.valid()) return;
    const std::string text = lan_announcement(*broadcast_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(config_.port);
    if (const auto group = ipv4(config_.group)) to.sin_addr = *group;
    const ssize_t n =
        ::sendto(sender_.fd(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // The lock is released before set_broadcast_error takes state_mutex_, so the two locks are not
    // held together here.
    lock.unlock();
    // Each send's outcome replaces the previous one, so a success clears an earlier send error.
    if (n < 0) set_broadcast_error("局域网广播发送失败：" + net::system_text(errno));
    else set_broadcast_error(std::nullopt);
}

LanService& lan_service() {
    // The service is never deleted, so no destructor runs for it at exit; it is stopped through
    // stop_lan_service.
    static LanService* service = new LanService(lan_config_from_env());  // lives until the process ends
    return *service;
}

// Making the service opens nothing, so a stop before the first use costs nothing and leaves a
// service that never starts.
void stop_lan_service() { lan_service().stop(); }

}  // namespace quarn::server
