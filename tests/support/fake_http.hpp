#pragma once
// Loopback HTTP services for tests: a scripted fake server and a tiny forward proxy.
//
//     FakeHttpServer server;                                  // 127.0.0.1, a free port
//     server.on("/mc/game/version_manifest_v2.json", FakeResponse::json(doc));
//     server.script("/flaky", {FakeResponse::status(503), FakeResponse::text("ok")});
//     server.serve_dir("/files/", folder);
//     server.url("/flaky")                                    // "http://127.0.0.1:PORT/flaky"
//     server.count("/flaky"), server.requests()               // what arrived
//
// Handlers run on the connection's own thread; the server keeps connections alive between
// requests (HTTP/1.1) unless a response says otherwise. Both services only ever listen on and
// connect to 127.0.0.1.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/json.hpp"

namespace quarn::test {

struct FakeRequest {
    std::string method;
    std::string target;  // as sent: origin form "/p?q", or absolute form through a proxy
    std::string path;    // without the query
    std::string query;   // without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    std::string reason;  // empty: a standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::filesystem::path> file;  // streamed instead of `body`
    // After `body`, `filler` sent `filler_count` times: a huge answer that is never held whole.
    std::string filler;
    std::uint64_t filler_count = 0;

    std::chrono::milliseconds delay{0};        // before the head is sent
    std::chrono::milliseconds chunk_delay{0};  // between body chunks: a slow body
    std::size_t chunk_size = 64 * 1024;
    std::optional<std::size_t> cut_after;      // send only this many body bytes, then close
    bool reset = false;                        // with cut_after: close with a reset, not a FIN
    // After the head and `cut_after` body bytes (none without it) nothing more is sent: the
    // connection stays open, silent, until the client gives up (or the server stops).
    bool stall = false;
    bool drop = false;                         // close the connection without answering
    bool close = false;                        // "Connection: close" after this response
    bool no_length = false;                    // no Content-Length: the body ends when the connection closes

    static FakeResponse text(std::string body, int status = 200);
    static FakeResponse json(const quarn::json& doc, int status = 200);
    static FakeResponse bytes(std::string body, std::string content_type = "application/octet-stream");
    static FakeResponse with_status(int status, std::string body = {});
    static FakeResponse redirect(std::string location, int status = 302);
    static FakeResponse dropped();
    // A body of `length` bytes whose head and first `sent` bytes arrive, then nothing more.
    static FakeResponse stalled(std::size_t length, std::size_t sent = 10);
    FakeResponse& header(std::string name, std::string value);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// A shaped line: `bytes_per_second` in all for every body sent through it, shared out in turns of
// `turn` bytes in the order the connections ask for them, as a line shares itself among the
// transfers on it (the heads pass at once). A connection the client closed while it waited gives
// its turn up. Several servers (hosts) can share one.
class FakeLine {
public:
    FakeLine(std::uint64_t bytes_per_second, std::size_t turn = 256);
    // Waits for the line's turn for `bytes` on the connection `fd`; false when the client closed
    // the connection meanwhile.
    bool wait_turn(std::size_t bytes, int fd);
    std::size_t turn() const { return turn_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint64_t rate_;
    const std::size_t turn_;
    std::uint64_t next_ticket_ = 0;  // handed to the next connection that asks
    std::uint64_t serving_ = 0;      // the ticket whose turn comes next
    std::vector<std::uint64_t> left_;  // tickets given up while waiting
    std::chrono::steady_clock::time_point free_;  // when the line is next free
};

// Sends all of `data` on a connected socket; false when the peer has gone.
bool send_all(int fd, std::string_view data);

// Accepts connections on 127.0.0.1 and serves each on a thread of its own.
class LoopbackListener {
public:
    explicit LoopbackListener(bool ipv6 = false);  // 127.0.0.1, or ::1
    virtual ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }
    std::size_t connections() const { return accepted_.load(); }

protected:
    // Subclasses call this at the end of their constructor.
    void start();
    // Must call stop() in the subclass destructor, before members it uses go away.
    void stop();
    virtual void serve(int fd) = 0;

private:
    void accept_loop();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

class FakeHttpServer final : public LoopbackListener {
public:
    FakeHttpServer();
    ~FakeHttpServer() override;

    void on(std::string path, FakeHandler handler);
    void on(std::string path, FakeResponse response);
    // Answers in turn, one per request; the last one repeats.
    void script(std::string path, std::vector<FakeResponse> responses);
    // Every path under `prefix` (longest prefix wins).
    void on_prefix(std::string prefix, FakeHandler handler);
    // GET prefix + relative path answers that file under `dir`, streamed; 404 when missing.
    void serve_dir(std::string prefix, std::filesystem::path dir);
    // Anything unmatched (default: 404).
    void otherwise(FakeHandler handler);

    // One line for every body this server sends: `bytes_per_second` in all, shared out in turns
    // of `turn` bytes in the order the connections ask for them, as a shaped line shares itself
    // among the transfers on it (the heads pass at once).
    void shape(std::uint64_t bytes_per_second, std::size_t turn = 256);
    // The line this server's bodies go through, shared with others.
    void shape(std::shared_ptr<FakeLine> line);
    // Honours "Range: bytes=N-" on answers of status 200 (a body or a file): 206 with the rest, as
    // the servers files come from do; such answers carry an ETag of their body, and a range asked
    // "If-Range" another one is answered whole. Off by default: the server then sends the whole
    // body again.
    void ranges(bool on = true);
    // The body bytes this server has sent, all told.
    std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
    // The answers held silent (`FakeResponse::stall`) whose connection is still open; `end_stalls`
    // closes those connections from the server's side.
    std::size_t stalls_held() const;
    void end_stalls();

    std::vector<FakeRequest> requests() const;
    std::size_t count(std::string_view path) const;
    // The answers to `path` whose body was sent whole.
    std::size_t served(std::string_view path) const;
    void clear_log();

protected:
    void serve(int fd) override;

private:
    FakeResponse answer(const FakeRequest& request);

    // Waits for the line's next turn for `bytes` (at once on an unshaped server); false when the
    // client closed the connection meanwhile.
    bool wait_turn(std::size_t bytes, int fd);

    mutable std::mutex mutex_;
    std::map<std::string, FakeHandler, std::less<>> exact_;
    std::map<std::string, FakeHandler, std::less<>> prefixes_;
    FakeHandler otherwise_;
    std::vector<FakeRequest> log_;
    std::vector<std::string> served_;
    std::shared_ptr<FakeLine> line_;
    bool ranges_ = false;
    std::vector<int> stalled_fds_;
    std::atomic<std::uint64_t> bytes_sent_{0};
};

// A forward proxy for plain-HTTP requests: each request (absolute form) is relayed to the
// upstream on 127.0.0.1 whatever host it names, so nothing leaves the machine. In `broken` mode
// it accepts connections and closes them at once.
class FakeProxy final : public LoopbackListener {
public:
    explicit FakeProxy(int upstream_port, bool broken = false);
    ~FakeProxy() override;

    std::vector<std::string> targets() const;  // the request targets it received

protected:
    void serve(int fd) override;

private:
    int upstream_port_;
    bool broken_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
};

}  // namespace quarn::test
