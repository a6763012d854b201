#pragma once
// HTTP over libcurl: two process-wide clients that share every setting and differ only in the
// proxy rule. The direct client never uses a proxy; the proxied client asks `proxy_for_url`
// for every address it sends to (util/proxy.hpp).
//
// Each client drives its transfers from a few libcurl multi handles, each on an event loop of
// its own, so connections are pooled and reused across every caller. `send` blocks the calling
// thread; `start` hands the request to a loop and calls back when it ends, so that many
// transfers at once need no thread each. Redirects are
// followed here, hop by hop, so that every hop is checked: only http and https, the endpoint
// override applied, the proxy chosen for the hop's own host, and an Authorization header
// dropped as soon as a hop leaves the original origin.
//
// Failures are told in the user's words: what failed and the host ("无法连接到 api.modrinth.com
// （连接被拒绝）"), with the kind `network` for a request that got no answer, `stalled` for one
// whose answer did not come or stopped coming in time, and `not_found`, `server`, `busy` or
// `refused` for an error status. The whole address and the library's own text are the error's
// detail, for the log.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/line.hpp"

namespace quarn::http {

// The User-Agent of every request. The services know this launcher by the version "0.3.2" in
// it, which stays as it is whatever the program's own version (CMakeLists.txt) is.
inline constexpr std::string_view user_agent = "Quarn/0.3.2 (Minecraft launcher)";

// The longest body read into memory for each kind of service document: what such a document
// can really weigh, with room to spare. A longer answer stops arriving at that length.
inline constexpr std::size_t kSmallDocument = 4u << 20;   // a search page, a manifest, a token answer
inline constexpr std::size_t kLargeDocument = 16u << 20;  // version lists, asset indexes, runtime manifests

// Every transfer is bounded in time and by its progress (util/line.hpp). Each is on a line (the
// program's, or the request's `network`) and is judged about four times a second over its stall
// window:
// - one that received fewer than `kLeastBytes` a second within the window (nothing, or a trickle)
//   has stalled: a failed attempt (kind `stalled`);
// - one that may go elsewhere (`Request::may_leave`: its file has an address on another host that
//   nothing is held against) is cut when it crawls (kind `stalled`, the response `body_slow`):
//   under the floor, `kStallBytes` a second, over the window while the whole line received less
//   than `kFarLess` times that (a crawling host with nothing else on the line; a thin line that
//   gives each of many transfers less is a line, not a crawl), or `kFarLess` times less than the
//   line's transfers got on average (a crawling host beside others that move), or, under the
//   floor, `kFarLess` times less than a try on another host got (`HostRecord::fastest_besides`:
//   a host that crawls on every connection beside a line that carries more); with no other host
//   to compare, one such try a window leaves to test the other address (`body_test`); the file
//   goes on from its bytes there;
// - the whole exchange, redirects included, ends at its time bound (`Request::timeout`, else
//   `try_limit()`: five minutes; kind `stalled`, the response `body_overtime` once the head came);
// - one whose host its job has given up (`Request::given_up`) ends at once.
// What arrives is told to the line and to the record of hosts; an answer that ended whole shows its
// host is there.
inline constexpr std::uint64_t kFarLess = 8;

// Requests a person waits on (sign-in, textures): the whole exchange within this time, and
// given up when fewer than `kInteractiveLowSpeedBytes` a second arrive for that many seconds.
inline constexpr std::chrono::milliseconds kInteractiveTimeout{40'000};
inline constexpr long kInteractiveLowSpeedBytes = 64;
inline constexpr long kInteractiveLowSpeedSeconds = 15;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // The Authorization header travels on the first hop only: a redirect never carries it, not
    // even to the same origin. (Without this, it is dropped once a hop leaves the origin.)
    bool auth_first_hop_only = false;
    // Every hop, as the caller knows its address and as the endpoint override sends it, must be
    // https or plain http to a loopback address (`is_secure_url`); any other hop is not sent.
    bool secure_only = false;
    // The longest body kept in memory for this request (0: the client's limit). A longer body
    // stops arriving at that length and the response carries a `body_error`.
    std::size_t max_body = 0;
    // The body holds a secret (a password, a sign-in code, a token): a 307 or 308 that would
    // re-send it to another origin, or from https to plain http, is refused.
    bool secret_body = false;
    // The whole exchange, redirects included, within this time (0: `try_limit()`).
    std::chrono::milliseconds timeout{0};
    // Given up when fewer than `low_speed_bytes` a second arrive over `low_speed_seconds`
    // (0: only a stall, fewer than `kLeastBytes` a second within the stall window, ends it).
    long low_speed_bytes = 0;
    long low_speed_seconds = 0;
    // The transfer's file has an address on another host: a crawl is cut, so that the file goes on
    // from there.
    bool may_leave = false;
    // Set when the job the request is for has given its host up: the transfer then ends.
    std::shared_ptr<const std::atomic<bool>> given_up;
    // Set when the caller no longer wants the answer: the transfer then ends, as one given up.
    std::shared_ptr<const std::atomic<bool>> withdrawn;
    // The line and record of hosts the transfer is on and tells what arrives (nothing: the
    // program's, `network()`).
    Network* network = nullptr;
    // The most redirects followed (-1: the client's limit).
    int max_redirects = -1;

    static Request get(std::string url);
    static Request post(std::string url);
    Request& header(std::string name, std::string value);
    Request& bearer(std::string_view token);
    // A JSON body (members in ascending order of their names) with its Content-Type.
    Request& json_body(const json& value);
    // An application/x-www-form-urlencoded body, each value percent-encoded.
    Request& form_body(const std::vector<std::pair<std::string, std::string>>& fields);
    Request& bytes_body(std::string bytes, std::string content_type);
    // The limits of a request a person waits on (`kInteractiveTimeout` and the low-speed limit).
    Request& interactive();
};

struct Response {
    long status = 0;
    std::string reason;  // the phrase the server sent (may be empty)
    std::vector<Header> headers;
    std::string url;     // the address that answered (after redirects)
    std::string body;    // the body, unless a sink took it
    // Set when the head arrived but the body could not be read whole.
    std::optional<std::string> body_error;
    // ... because it stopped arriving (the stall limit) or ran out of time.
    bool body_stalled = false;
    // ... because it crawled and may go elsewhere.
    bool body_slow = false;
    // ... and only to test the other address, with nothing to compare it with: that says nothing
    // against its host.
    bool body_test = false;
    // ... because the exchange reached its time bound (`Request::timeout`, else `try_limit()`).
    bool body_overtime = false;

    bool success() const { return status >= 200 && status < 300; }
    bool error_status() const { return status >= 400 && status < 600; }
    // First header of that name, compared ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // "404 Not Found": the status, a blank and its phrase (the server's, else the standard one).
    std::string status_line() const;
    // What an error status means, with the status and the host: "api.modrinth.com 服务器出错（HTTP
    // 503 服务暂时不可用）", "… 上找不到请求的内容（HTTP 404）" (also 410) or "… 拒绝了请求（HTTP 403
    // 没有权限）" (status_failure_text, util/failure.hpp).
    std::string status_error_text() const;
    // The same as a failure: kind `not_found` for 404 and 410, `server` for 500 to 599, `busy` for
    // 429, else `refused`.
    Error status_error() const;
    // The body as UTF-8 text (invalid sequences replaced); fails when the body was not read whole.
    Result<std::string> text() const;
    // The body parsed as JSON; a body that is not fails with "{host} 返回的内容无法识别", the
    // reader's description in the detail.
    Result<json> json_value() const;
};

// Receives the body of the final response instead of the default in-memory collection.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final head; answering false skips the body (the connection is then dropped).
    virtual bool on_head(const Response& head) = 0;
    // A chunk of the body; answering false aborts the transfer with the sink's `failure`.
    virtual bool on_data(std::string_view chunk) = 0;
    virtual std::string failure() const { return "写入失败"; }
    // After `on_data` answered false: true when the sink has the whole body it wanted (a file
    // of a known size that arrived whole), so the transfer ends as one that arrived whole even
    // though the server would have gone on.
    virtual bool complete() const { return false; }
};

struct ClientSettings {
    bool proxied = false;
    std::chrono::milliseconds connect_timeout{12'000};
    long idle_seconds = 15;                            // pooled connections closed after this
    long keepalive_seconds = 30;
    int max_redirects = 10;
    std::size_t max_body = kLargeDocument;             // in-memory bodies only
};

class Client {
public:
    explicit Client(ClientSettings settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and follows redirects. Any status is an answer. Fails only when no
    // final head arrived, with what went wrong (`transfer_failure_text`: "无法连接到 {host}（连接被
    // 拒绝）", "等待 {host} 响应超时", "{host} 的重定向次数过多", …; kind `stalled` for a time-out,
    // else `network` mostly); the detail has the address and the library's own text.
    Result<Response> send(const Request& request, BodySink* sink = nullptr);

    // The end of a request started with `start`, called once with what `send` would answer.
    using Done = std::function<void(Result<Response>)>;
    // Sends the request as `send` does, after `delay`, without waiting for it. The sink's calls
    // and `done` run on one of the client's event loops, never before `start` returns: they must
    // not wait for other transfers (starting new ones is fine). The sink lives until `done`.
    void start(Request request, BodySink* sink, Done done, std::chrono::milliseconds delay = {});

    const ClientSettings& settings() const { return settings_; }

    struct Engine;
    struct Exchange;

private:
    // The transfers run on a few event loops, each on a thread of its own, so that many bodies at
    // once (hashed and written as they arrive) are not all handled by one thread. A request goes
    // to the least busy loop, the first one when there is a tie (so requests one after another
    // share its pooled connections); a further loop starts only when every running one is busy.
    // A request started on a loop (from a callback) stays on that loop. The loops do most of a
    // batch's processor work (hashing and writing bodies), and beside busy programs each gets its
    // share of a core, so there are two loops for each core (at most 16).
    static constexpr std::size_t kMaxEngines = 16;
    Engine& acquire_engine();
    void release_engine(Engine& engine);
    // One hop of an exchange: checked and handed to its loop's handle, or the reason it cannot be.
    std::optional<Error> begin_hop(Exchange& x);
    // The end of a hop: the answer, or nothing when a redirect is to be followed.
    std::optional<Result<Response>> end_hop(Exchange& x);

    ClientSettings settings_;
    std::mutex engines_mutex_;
    std::array<std::unique_ptr<Engine>, kMaxEngines> engines_;
    std::array<std::size_t, kMaxEngines> busy_{};  // requests in flight per loop
    std::size_t engine_limit_ = 1;
};

Client& direct_client();
Client& proxied_client();

// A transfer that ended without its answer, in the user's words: `code` is the library's result
// (a CURLcode), `os_errno` the system's error of the connection (0: none), `detail` the library's
// own text (which tells the TLS failures apart), `head_arrived` whether the answer had begun.
// "无法连接到 {host}（连接被拒绝）", "无法解析服务器地址 {host}（…）", "与 {host} 的安全连接（TLS）失败
// （证书已过期）", "从 {host} 接收数据中断", …
std::string transfer_failure_text(int code, long os_errno, std::string_view detail, std::string_view host,
                                  bool head_arrived);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view standard_reason(long status);
// "404 Not Found" with the standard phrase.
std::string status_text(long status);

// True for an address this client can send to (http or https); any other is refused with
// "不支持的地址（只能使用 http 或 https）".
bool scheme_allowed(std::string_view url);

// True for an https address, and for an http address whose host is a loopback address
// (127.0.0.0/8, ::1, localhost): nothing can be read or changed on the way.
bool is_secure_url(std::string_view url);

// A reference (absolute, or relative like "/api" or "../x") resolved against a base address by
// the standard rules; empty when either cannot be read.
std::string join_url(std::string_view base, std::string_view reference);

// Percent-encoding of form and query values: every byte outside A-Z a-z 0-9 - . _ ~ as "%XX".
std::string percent_encode(std::string_view text);

// An error and its causes as one line: the message, then each cause that is not empty and not
// already contained in a part kept before, joined by " -> ".
std::string error_chain_text(std::string_view message, std::span<const std::string> causes);

}  // namespace quarn::http
