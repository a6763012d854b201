#include "support/fake_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Small socket helpers

bool send_all(int fd, std::string_view data) {
    // `send` may take only part of the data, so this loops until all of it is gone; MSG_NOSIGNAL
    // makes a closed peer give an error instead of SIGPIPE, and EINTR retries.
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Reads up to the end of a head ("\r\n\r\n"); `buf` keeps what came after it.
std::optional<std::string> read_head(int fd, std::string& buf) {
    // The buffer is searched before any read, so a request that arrived together with the previous
    // one is served without blocking; `buf` carries leftovers from one request to the next on a
    // kept-alive connection.
    for (;;) {
        const auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = buf.substr(0, end);
            // The head excludes the blank line: "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody" gives the
            // head "GET / HTTP/1.1\r\nHost: x" and leaves "body" in `buf`.
            buf.erase(0, end + 4);
            return head;
        }
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero read is an orderly close by the peer; any partly buffered head is given up.
        if (n <= 0) return std::nullopt;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

// Takes exactly `want` bytes off the front of `buf`, reading more only when short; bytes past
// `want` stay for the next request.
bool read_exact(int fd, std::string& buf, std::size_t want, std::string& out) {
    while (buf.size() < want) {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    out = buf.substr(0, want);
    buf.erase(0, want);
    return true;
}

std::optional<FakeRequest> parse_request(const std::string& head) {
    FakeRequest r;
    const auto lines = split(head, '\n');
    if (lines.empty()) return std::nullopt;
    const auto first = split(trim(lines[0]), ' ');
    // A request line needs a method, a target and a version; with fewer, `read_request` gives
    // nothing and the connection ends as if the peer had gone.
    if (first.size() < 3) return std::nullopt;
    r.method = std::string(first[0]);
    r.target = std::string(first[1]);
    std::string_view t = r.target;
    if (const auto sep = t.find("://"); sep != std::string_view::npos) {
        const auto slash = t.find('/', sep + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    const auto q = t.find('?');
    r.path = std::string(t.substr(0, q));
    // "/x?y=1" gives the path "/x" and the query "y=1"; without '?' the query stays empty.
    if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = trim(lines[i]);
        const auto colon = line.find(':');
        // Lines without a colon are skipped; headers keep their order and repeats, and `header()`
        // returns the first name that matches.
        if (colon == std::string_view::npos) continue;
        r.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return r;
}

// One whole request (head and a Content-Length body); nothing when the peer is gone.
std::optional<FakeRequest> read_request(int fd, std::string& buf) {
    auto head = read_head(fd, buf);
    if (!head) return std::nullopt;
    auto request = parse_request(*head);
    if (!request) return std::nullopt;
    // Only Content-Length bodies are read; without that header the body stays empty.
    if (auto len = request->header("Content-Length"))
        if (!read_exact(fd, buf, std::stoul(*len), request->body)) return std::nullopt;
    return request;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Gives a connected socket or -1; a socket whose connect failed is closed first.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals_ascii(k, name)) return v;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Responses

FakeResponse FakeResponse::text(std::string body, int status) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return r;
}

FakeResponse FakeResponse::json(const quarn::json& doc, int status) {
    FakeResponse r;
    r.status = status;
    r.body = doc.dump();
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

// The status stays at the default 200.
FakeResponse FakeResponse::bytes(std::string body, std::string content_type) {
    FakeResponse r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// Carries no Content-Type header.
FakeResponse FakeResponse::with_status(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

// `serve` returns before writing anything, so the worker closes the connection unanswered.
FakeResponse FakeResponse::dropped() {
    FakeResponse r;
    r.drop = true;
    return r;
}

FakeResponse FakeResponse::stalled(std::size_t length, std::size_t sent) {
    // The head advertises `length`, but only `sent` bytes of 's' follow: `stalled(100, 10)` says
    // 100 bytes and sends 10.
    FakeResponse r = bytes(std::string(length, 's'));
    r.cut_after = sent;
    r.stall = true;
    return r;
}

FakeResponse& FakeResponse::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    // Returns the response itself so headers can be chained onto a factory call.
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Listener

LoopbackListener::LoopbackListener(bool ipv6) {
    listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves port 0, so the kernel picks a free port, which `getsockname` then
    // reads back.
    sockaddr_storage s{};
    socklen_t len = 0;
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(s);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(s);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(listen_fd_, 512) != 0)
        throw std::runtime_error("bind/listen failed");
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&s), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port : reinterpret_cast<sockaddr_in&>(s).sin_port);
}

LoopbackListener::~LoopbackListener() { stop(); }

// Runs the accept loop on its own thread; it starts only once the subclass is complete, so the
// virtual `serve` is never reached on a half-built object.
void LoopbackListener::start() { acceptor_ = std::thread([this] { accept_loop(); }); }

void LoopbackListener::stop() {
    // The exchange makes repeat calls return at once: both the subclass destructor and this one
    // call `stop`.
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Open connections are shut down so that workers blocked in `recv` return; the workers are
        // joined outside the lock because each one takes `mutex_` on its way out.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

void LoopbackListener::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A connection accepted while `stop` was under way is closed unserved.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++accepted_;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The fd and its worker are registered under one lock, so `stop` sees either both or
        // neither.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            serve(fd);
            std::lock_guard l(mutex_);
            // The fd leaves the list before it is closed, so `stop` never shuts down a descriptor
            // number that may have been reused.
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Fake server

FakeHttpServer::FakeHttpServer() { start(); }
FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::on(std::string path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    // A second handler for the same path replaces the first.
    exact_[std::move(path)] = std::move(handler);
}

void FakeHttpServer::on(std::string path, FakeResponse response) {
    // The response is captured once, and each request gets a copy of it.
    on(std::move(path), [response](const FakeRequest&) { return response; });
}

void FakeHttpServer::script(std::string path, std::vector<FakeResponse> responses) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    on(std::move(path), [state, responses = std::move(responses)](const FakeRequest&) {
        std::lock_guard lock(state->first);
        // The counter lives in shared state behind its own mutex because handlers run on
        // concurrent connection threads; with three responses, requests 1 to 3 get indices 0, 1
        // and 2, and every later request gets 2.
        const std::size_t i = std::min(state->second++, responses.size() - 1);
        return responses[i];
    });
}

void FakeHttpServer::on_prefix(std::string prefix, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    prefixes_[std::move(prefix)] = std::move(handler);
}

void FakeHttpServer::serve_dir(std::string prefix, fs::path dir) {
    const std::size_t skip = prefix.size();
    on_prefix(std::move(prefix), [dir = std::move(dir), skip](const FakeRequest& r) {
        // The part after the prefix is joined under `dir`: with "/files/", a request for
        // "/files/a/b.jar" looks up "a/b.jar"; the body is streamed later by `serve`.
        auto p = safe_join(dir, std::string_view(r.path).substr(skip));
        if (!p || !fs::is_regular_file(*p)) return FakeResponse::with_status(404, "not found");
        FakeResponse resp;
        resp.file = *p;
        resp.headers.emplace_back("Content-Type", "application/octet-stream");
        return resp;
    });
}

void FakeHttpServer::otherwise(FakeHandler handler) {
    std::lock_guard lock(mutex_);
    otherwise_ = std::move(handler);
}

FakeLine::FakeLine(std::uint64_t bytes_per_second, std::size_t turn)
    : rate_(std::max<std::uint64_t>(1, bytes_per_second)), turn_(std::max<std::size_t>(1, turn)) {}

bool FakeLine::wait_turn(std::size_t bytes, int fd) {
    using namespace std::chrono_literals;
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    // Tickets are served strictly in the order taken; `serving_` names the one whose turn comes
    // next.
    const std::uint64_t ticket = next_ticket_++;
    // Skips the tickets of connections that went while they waited.
    const auto advance = [&] {
        while (std::erase(left_, serving_) > 0) ++serving_;
    };
    // The turn comes when every connection that asked before has had its own and the line has
    // carried what they sent: nothing is promised ahead to a connection that may go meanwhile.
    for (;;) {
        advance();
        const auto now = clock::now();
        // The holder also waits for `free_`, when the bytes of the previous turn have passed at
        // the line's rate.
        if (serving_ == ticket && now >= free_) break;
        // Waits are capped at 20 ms so that each waiter checks for a hang-up often, even when no
        // one notifies it.
        changed_.wait_for(lock, serving_ == ticket ? std::min<clock::duration>(free_ - now, 20ms) : clock::duration(20ms));
        // A connection the client closed gives its place up.
        lock.unlock();
        // A zero-timeout poll tests for a peer hang-up without blocking; the lock is released
        // meanwhile so other connections can go on.
        pollfd p{fd, POLLRDHUP, 0};
        const bool gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        lock.lock();
        if (gone) {
            // The given-up ticket goes into `left_`, so `advance` skips it when its turn comes, at
            // once if it is already the one being served.
            left_.push_back(ticket);
            advance();
            changed_.notify_all();
            return false;
        }
    }
    // Counted from now, not from the old `free_`, so idle time is not banked: at 1000 B/s, 256
    // bytes make the line free 0.256 s later.
    free_ = clock::now() + std::chrono::duration_cast<clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    // The turn passes to the next ticket before this piece is sent; that connection still waits
    // until `free_`.
    ++serving_;
    changed_.notify_all();
    return true;
}

void FakeHttpServer::shape(std::uint64_t bytes_per_second, std::size_t turn) {
    shape(std::make_shared<FakeLine>(bytes_per_second, turn));
}

void FakeHttpServer::shape(std::shared_ptr<FakeLine> line) {
    std::lock_guard lock(mutex_);
    // A new line applies to every piece waited for from then on, including pieces of bodies
    // already under way.
    line_ = std::move(line);
}

void FakeHttpServer::ranges(bool on) {
    std::lock_guard lock(mutex_);
    ranges_ = on;
}

bool FakeHttpServer::wait_turn(std::size_t bytes, int fd) {
    std::shared_ptr<FakeLine> line;
    {
        std::lock_guard lock(mutex_);
        // The pointer is copied under the server's lock and the wait happens without it, so the
        // pause never holds `mutex_` and a line replaced meanwhile stays alive.
        line = line_;
    }
    return !line || line->wait_turn(bytes, fd);
}

std::size_t FakeHttpServer::stalls_held() const {
    std::lock_guard lock(mutex_);
    return stalled_fds_.size();
}

void FakeHttpServer::end_stalls() {
    std::lock_guard lock(mutex_);
    // Each stalled `recv` loop then returns, and its worker unregisters the fd and closes it.
    for (int fd : stalled_fds_) ::shutdown(fd, SHUT_RDWR);
}

std::size_t FakeHttpServer::served(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(served_, path));
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FakeHttpServer::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_) n += r.path == path;
    return n;
}

void FakeHttpServer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    served_.clear();
}

FakeResponse FakeHttpServer::answer(const FakeRequest& request) {
    FakeHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Every request is logged before routing, including those answered 404; routing looks at
        // the path only, never the query.
        log_.push_back(request);
        if (auto it = exact_.find(request.path); it != exact_.end()) {
            handler = it->second;
        } else {
            std::size_t best = 0;
            for (const auto& [prefix, h] : prefixes_)
                if (request.path.starts_with(prefix) && prefix.size() >= best) best = prefix.size(), handler = h;
            if (!handler) handler = otherwise_;
        }
    }
    if (!handler) return FakeResponse::with_status(404, "no route");
    // The handler was copied under the lock and runs outside it, so a handler may take its time or
    // call back into the server.
    return handler(request);
}

void FakeHttpServer::serve(int fd) {
    std::string buf;
    for (;;) {
        // One request after another on the same connection, with `buf` holding whatever was read
        // ahead.
        auto request = read_request(fd, buf);
        if (!request) return;
        const bool client_close = iequals_ascii(request->header("Connection").value_or(""), "close");
        FakeResponse resp = answer(*request);
        // The delay comes before the drop check, so a dropped answer can also be late.
        if (resp.delay.count()) std::this_thread::sleep_for(resp.delay);
        if (resp.drop) return;

        // The filler counts in full without ever being built: a 10-byte body with a 4-byte filler
        // sent 1000 times gives 4010.
        std::uint64_t length = resp.body.size() + resp.filler.size() * resp.filler_count;
        if (resp.file) {
            std::error_code ec;
            length = fs::file_size(*resp.file, ec);
        }
        // A range asked of a server that honours ranges: the rest from there, or 416 past the end.
        std::uint64_t from = 0;
        bool honour = false;
        {
            std::lock_guard lock(mutex_);
            honour = ranges_;
        }
        // The ETag ties the body's hash to its total length, for example "\"<hash>-4010\""; a file
        // answer gets one only if its handler set it.
        if (honour && resp.status == 200 && !resp.file)
            resp.headers.emplace_back("ETag", "\"" + std::to_string(std::hash<std::string>{}(resp.body)) + "-" +
                                                  std::to_string(length) + "\"");
        const auto etag = std::ranges::find_if(resp.headers, [](const auto& h) { return h.first == "ETag"; });
        const auto if_range = request->header("If-Range");
        // A range asked "If-Range" is honoured only when it equals the ETag; otherwise the whole
        // body goes out with 200.
        const bool same = !if_range || (etag != resp.headers.end() && *if_range == etag->second);
        // Only the open-ended form "bytes=N-" is honoured; "bytes=0-99" and any other form get the
        // whole body.
        if (const auto range = request->header("Range"); honour && same && range && resp.status == 200 && !resp.no_length &&
                                                          range->starts_with("bytes=") && range->ends_with("-")) {
            // The digits between "bytes=" and the final "-": for "bytes=100-" (10 characters),
            // `substr(6, 3)` gives "100".
            from = std::stoull(range->substr(6, range->size() - 7));
            // At or past the end the answer becomes an empty 416: for a length of 4010,
            // "bytes=4010-" does; "bytes=100-" instead gets 206 with "bytes 100-4009/4010" and a
            // Content-Length of 3910.
            if (from >= length) {
                resp = FakeResponse::with_status(416);
                length = 0;
                from = 0;
            } else {
                resp.status = 206;
                resp.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(length - 1) + "/" +
                                                               std::to_string(length));
            }
        }
        // A cut body breaks its own Content-Length, and a body without a length ends only at
        // close, so neither connection can carry another request.
        const bool closing = resp.close || client_close || resp.cut_after.has_value() || resp.no_length;
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                          (resp.reason.empty() ? std::string(http::standard_reason(resp.status)) : resp.reason) + "\r\n";
        // The head advertises the whole remainder, even when `cut_after` or `stall` will send
        // less; that is how a truncated body shows to the client.
        if (!resp.no_length) out += "Content-Length: " + std::to_string(length - from) + "\r\n";
        if (closing) out += "Connection: close\r\n";
        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (!send_all(fd, out)) return;

        if (resp.stall) {
            // Without `cut_after` only the head goes out; the start is clamped to the body's size,
            // and a stall sends from `body` alone, never from a file or the filler.
            if (resp.cut_after && !send_all(fd, std::string_view(resp.body).substr(std::min<std::size_t>(from, resp.body.size()), *resp.cut_after)))
                return;
            // Silent until the client closes the connection or the server shuts it down.
            {
                std::lock_guard lock(mutex_);
                // Registered so that `stalls_held` and `end_stalls` can see it; whatever the
                // client sends meanwhile is read and thrown away until it closes.
                stalled_fds_.push_back(fd);
            }
            char sink[512];
            while (::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            std::lock_guard lock(mutex_);
            std::erase(stalled_fds_, fd);
            return;
        }
        // A HEAD request gets the head, with its Content-Length, and no body.
        if (request->method != "HEAD") {
            // What this answer sends: from `from` to the end, or `cut_after` bytes of it.
            std::uint64_t budget = resp.cut_after ? std::min<std::uint64_t>(from + *resp.cut_after, length) : length;
            int file_fd = resp.file ? ::open(resp.file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
            std::uint64_t offset = from;
            std::size_t piece_size = resp.chunk_size;
            {
                std::lock_guard lock(mutex_);
                // Pieces shrink to the line's turn, so each wait covers one turn: with a 64 KiB
                // chunk and a 256-byte turn, pieces are 256 bytes.
                if (line_) piece_size = std::min(piece_size, line_->turn());
            }
            std::string chunk(piece_size, '\0');
            bool ok = true;
            while (ok && offset < budget) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, budget - offset));
                // A client that hung up while waiting ends the connection.
                if (!wait_turn(want, fd)) {
                    ok = false;
                    break;
                }
                std::string_view piece;
                if (file_fd >= 0) {
                    // `pread` reads at the absolute offset; a read that gives nothing ends the
                    // loop short of `length`, so the answer is not recorded as served.
                    const ssize_t n = ::pread(file_fd, chunk.data(), want, static_cast<off_t>(offset));
                    if (n <= 0) break;
                    piece = std::string_view(chunk.data(), static_cast<std::size_t>(n));
                } else if (offset < resp.body.size()) {
                    piece = std::string_view(resp.body).substr(offset, want);
                } else {
                    // Reached only when the length exceeds the body, which needs a non-empty
                    // filler; the offset wraps within it, so with a 10-byte body and filler
                    // "abcd", offset 13 sends "d" alone and the next piece starts at "a".
                    const std::size_t at = static_cast<std::size_t>((offset - resp.body.size()) % resp.filler.size());
                    piece = std::string_view(resp.filler).substr(at, want);
                }
                ok = send_all(fd, piece);
                // Counts only bytes the socket accepted.
                if (ok) bytes_sent_ += piece.size();
                offset += piece.size();
                // No pause follows the last piece.
                if (resp.chunk_delay.count() && offset < budget) std::this_thread::sleep_for(resp.chunk_delay);
            }
            if (file_fd >= 0) ::close(file_fd);
            if (!ok) return;
            // Recorded only when sending ends at the last byte of the whole body: a ranged rest
            // counts, while a cut that stops short does not.
            if (offset == length) {
                std::lock_guard lock(mutex_);
                served_.push_back(request->path);
            }
        }
        if (resp.cut_after && resp.reset) {
            // A reset throws away what still waits in this socket's queue: the bytes sent are
            // first let reach the program (as a server's would, long sent before its connection
            // drops), or the program would hold fewer than the response says it was cut after.
            for (int queued = 1; ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;) {
                pollfd p{fd, POLLRDHUP, 0};
                if (::poll(&p, 1, 10) > 0) break;  // the program went away, or the server stops
            }
            // A zero linger makes the close that follows, done by the worker once `serve` returns
            // (`closing` is set because of `cut_after`), send a reset instead of a FIN.
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        if (closing) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Forward proxy

FakeProxy::FakeProxy(int upstream_port, bool broken) : upstream_port_(upstream_port), broken_(broken) { start(); }
FakeProxy::~FakeProxy() { stop(); }

std::vector<std::string> FakeProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void FakeProxy::serve(int fd) {
    // In broken mode the worker closes the connection at once without reading anything.
    if (broken_) return;
    std::string buf;
    {
        // One request per client connection: the connection closes after the relayed answer.
        auto request = read_request(fd, buf);
        if (!request) return;
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(request->target);
        }
        // Relay in origin form, one upstream connection per request, closed by the upstream.
        const int up = connect_loopback(upstream_port_);
        if (up < 0) {
            // An upstream that refuses the connection gets the client a bodiless 502.
            send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string out = request->method + " " + request->path + (request->query.empty() ? "" : "?" + request->query) +
                          " HTTP/1.1\r\n";
        for (const auto& [k, v] : request->headers)
            if (!iequals_ascii(k, "Connection") && !iequals_ascii(k, "Proxy-Connection")) out += k + ": " + v + "\r\n";
        out += "Connection: close\r\n\r\n" + request->body;
        bool ok = send_all(up, out);
        char chunk[65536];
        // The answer is piped byte for byte until the upstream closes or the client stops taking
        // it.
        while (ok) {
            const ssize_t n = ::recv(up, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            ok = send_all(fd, std::string_view(chunk, static_cast<std::size_t>(n)));
        }
        ::close(up);  // the relayed answer said "Connection: close"
    }
}

}  // namespace quarn::test
