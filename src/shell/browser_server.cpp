// Browser mode over Boost.Beast. Each connection is one coroutine on its own strand; calls
// are handed to the backend and their replies come back onto that strand, so the page, its
// assets and any number of calls are served side by side. The page makes its calls over one
// WebSocket, on which any number of them wait at once: a browser opens only a few connections
// to one host, and calls that each held one open made every further call wait behind them.

#include "shell/browser_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/assets.hpp"
#include "shell/kept_answers.hpp"
#include "shell/running_jobs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace quarn::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Result<std::string> random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("无法生成访问令牌");
    std::string out(2 * sizeof bytes, '\0');
    write_hex(bytes, out.data());
    return out;
}

bool same_secret(std::string_view given, std::string_view secret) {
    return !secret.empty() && given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "application/json", "application/json; charset=utf-8" and "application/…+json" carry JSON;
// anything else (or nothing) is a raw-bytes payload.
bool is_json_type(std::string_view content_type) {
    std::string type = lower(content_type.substr(0, content_type.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    while (!type.empty() && type.front() == ' ') type.erase(type.begin());
    return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

using Frame = std::shared_ptr<const std::string>;
using Channel = asio::experimental::concurrent_channel<void(error_code, Frame)>;

// The events of one connected stream, waiting to be written to it.
struct EventStream {
    EventStream(const asio::any_io_executor& ex, std::size_t capacity) : channel(ex, capacity) {}
    Channel channel;
};

Frame event_frame(std::string_view event, const json& payload) {
    return std::make_shared<const std::string>("event: " + std::string(event) + "\ndata: " + compact_json(payload) +
                                               "\n\n");
}

// The application handle of browser mode: every event goes to every connected stream, and a
// stream that connects while jobs run gets the last "progress" of each first.
class Hub final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        try {
            auto frame = event_frame(event, payload);
            std::lock_guard lock(mutex_);
            running_.note(event, payload);
            std::erase_if(streams_, [&](const std::shared_ptr<EventStream>& s) {
                if (s->channel.try_send(error_code{}, frame)) return false;
                s->channel.close();  // it cannot keep up (or is gone): drop it
                return true;
            });
        } catch (...) {
        }
    }

    void request_exit() noexcept override {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            f = on_exit_;
        }
        if (f) f();
    }

    void on_exit(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        on_exit_ = std::move(f);
    }
    // Under the lock that events go out under: the stream gets every event from now on, after
    // the running jobs' lines as they stand.
    void add(std::shared_ptr<EventStream> s) {
        std::lock_guard lock(mutex_);
        for (const json& line : running_.progress()) s->channel.try_send(error_code{}, event_frame("progress", line));
        streams_.push_back(std::move(s));
    }
    void remove(const EventStream* s) {
        std::lock_guard lock(mutex_);
        std::erase_if(streams_, [s](const auto& p) { return p.get() == s; });
    }
    void close_all() {
        std::lock_guard lock(mutex_);
        for (auto& s : streams_) s->channel.close();
        streams_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    RunningJobs running_;
    std::function<void()> on_exit_;
};

// Hands a call to the backend and resumes the caller on its own executor with the reply.
template <class Token>
auto async_call(Backend& backend, std::string command, std::optional<json> payload, Token&& token) {
    return asio::async_initiate<Token, void(Reply)>(
        [&backend](auto handler, std::string command, std::optional<json> payload) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            backend.invoke(std::move(command), std::move(payload), [h](Reply r) {
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
            });
        },
        token, std::move(command), std::move(payload));
}

using Request = http::request<http::string_body>;
using Head = http::request_header<>;
using Response = http::response<http::string_body>;

constexpr std::size_t kHeadLimit = 16 * 1024;        // a request head larger than this is refused
constexpr auto kBodyTime = 120s;                      // for the body of an authorised call

// Who this server is: what Host and Origin must say, and the token.
struct Identity {
    std::string host_ip, host_name, origin_ip, origin_name, token;

    static Identity of(std::uint16_t port, std::string token) {
        const std::string p = std::to_string(port);
        Identity id;
        id.host_ip = "127.0.0.1:" + p;
        id.host_name = "localhost:" + p;
        id.origin_ip = "http://" + id.host_ip;
        id.origin_name = "http://" + id.host_name;
        id.token = std::move(token);
        return id;
    }

    // The request names this server, and a browser sending it is on this server's page.
    bool trusted_caller(const Head& head) const {
        const std::string host = lower(head[http::field::host]);
        if (host != host_ip && host != host_name) return false;
        auto origin = head.find(http::field::origin);
        if (origin == head.end()) return true;
        const std::string o = lower(origin->value());
        return o == origin_ip || o == origin_name;
    }
};

// What a request head asks for, decided before any of its body is read.
struct Route {
    enum Kind { refuse, page, ipc, calls, events } kind = refuse;
    http::status status = http::status::ok;  // of a refusal
    std::string_view text;                   // of a refusal
    std::string path;                        // the decoded path
    std::string session;                     // the page session a calls' socket names, if any
};

Route refusal(http::status status, std::string_view text) { return Route{Route::refuse, status, text, {}}; }

// A page session's name as the page makes it: letters, digits, "-" and "_", at most 64; any
// other text names no session.
std::string session_name(std::string_view given) {
    const bool fits = !given.empty() && given.size() <= 64 && std::ranges::all_of(given, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    return fits ? std::string(given) : std::string();
}

Route route(const Head& head, const Identity& id) {
    const auto target = boost::urls::parse_origin_form(head.target());
    if (!target) return refusal(http::status::bad_request, "无效的请求地址");
    if (!id.trusted_caller(head)) return refusal(http::status::forbidden, "访问被拒绝");
    std::string path = target->path();
    // The event stream and the calls' WebSocket take the token in the query: a browser sets no
    // header of its own on either.
    const auto query_token = [&] {
        std::string given;
        if (auto it = target->params().find("token"); it != target->params().end()) given = (*it).value;
        return given;
    };
    if (path == "/events") {
        if (head.method() != http::verb::get) return refusal(http::status::method_not_allowed, "只支持 GET");
        if (!same_secret(query_token(), id.token)) return refusal(http::status::forbidden, "访问被拒绝");
        return Route{Route::events, http::status::ok, {}, std::move(path)};
    }
    if (path == "/ipc") {
        if (head.method() != http::verb::get) return refusal(http::status::method_not_allowed, "只支持 GET");
        if (!same_secret(query_token(), id.token)) return refusal(http::status::forbidden, "访问被拒绝");
        if (!websocket::is_upgrade(head)) return refusal(http::status::upgrade_required, "此地址只接受 WebSocket 连接");
        Route r{Route::calls, http::status::ok, {}, std::move(path)};
        if (auto it = target->params().find("session"); it != target->params().end()) r.session = session_name((*it).value);
        return r;
    }
    if (path.starts_with("/ipc/")) {
        if (head.method() != http::verb::post) return refusal(http::status::method_not_allowed, "只支持 POST");
        if (!same_secret(head["X-Quarn-Token"], id.token)) return refusal(http::status::forbidden, "访问被拒绝");
        return Route{Route::ipc, http::status::ok, {}, path.substr(5)};
    }
    // A method the page's files do not take is said of a file that is there; any other path is
    // not there, whatever the method.
    if (head.method() != http::verb::get)
        return has_asset(path) ? refusal(http::status::method_not_allowed, "只支持 GET")
                               : refusal(http::status::not_found, "未找到");
    return Route{Route::page, http::status::ok, {}, std::move(path)};
}

// The arguments of a call: JSON when the content type says so (an empty body is an empty
// object), else none (a raw-bytes payload). A JSON body that cannot be read gives the message
// every front door answers such a call with.
using Payload = std::expected<std::optional<json>, std::string>;

Payload json_payload(std::string_view body) {
    auto parsed = parse_json(body.empty() ? std::string_view("{}") : body);
    if (!parsed) return std::unexpected(std::string(kUnreadableArguments));
    return std::optional<json>(std::move(*parsed));
}

Payload call_payload(const Request& req) {
    if (!is_json_type(req[http::field::content_type])) return std::optional<json>{};
    return json_payload(req.body());
}

// One call on the calls' WebSocket: "ID COMMAND", a line feed, then the arguments. ID is the
// caller's number for the call (digits, at most 2^53), which its answer carries back. The
// arguments of a text message are JSON (nothing: an empty object); a binary message's are a
// raw-bytes payload. Id and command are read before the arguments, so arguments that cannot
// be read are answered as any call's are. Nothing when the head is not of that form.
struct SocketCall {
    std::uint64_t id = 0;
    std::string command;
    Payload payload;
};

constexpr std::size_t kSocketHeadLimit = 1024;  // the "ID COMMAND" line of a call at most

std::optional<SocketCall> read_socket_call(std::string_view message, bool text) {
    const std::size_t end = message.find('\n');
    if (end == std::string_view::npos || end > kSocketHeadLimit) return std::nullopt;
    const std::string_view head = message.substr(0, end);
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == head.size()) return std::nullopt;
    const std::string_view digits = head.substr(0, space);
    SocketCall call;
    const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), call.id);
    if (ec != std::errc() || at != digits.data() + digits.size() || (digits.size() > 1 && digits[0] == '0') ||
        call.id > (std::uint64_t{1} << 53))
        return std::nullopt;
    call.command = std::string(head.substr(space + 1));
    if (std::ranges::any_of(call.command, [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return std::nullopt;
    const std::string_view body = message.substr(end + 1);
    call.payload = text ? json_payload(body) : Payload(std::optional<json>{});
    return call;
}

// The text of an answer on the WebSocket, in the blocks it is written in.
using AnswerText = std::shared_ptr<const TextBlocks>;

// The pieces an answer goes in, each written as one frame of its message.
constexpr std::size_t kPiece = 1u << 20;

// The answer to a call on the WebSocket: {"id":ID,"ok":true,"value":RESULT}, or "ok":false
// with the error message as the value. The result is written straight into the answer's
// pieces, which never grow by copying, and the result itself goes as soon as its text is made.
AnswerText socket_answer(std::uint64_t id, Reply reply) {
    auto out = std::make_shared<TextBlocks>(kPiece);
    out->append("{\"id\":" + std::to_string(id) + (reply ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":"));
    if (reply) out->append_json(*reply);
    else out->append_json(json(std::move(reply.error())));
    out->append("}");
    return out;
}

// The same answer as the session keeps it for a later socket: {"late":"COMMAND","id":…}.
AnswerText late_answer(const TextBlocks& answer, std::string_view command) {
    auto out = std::make_shared<TextBlocks>(kPiece);
    out->append("{\"late\":");
    out->append_json(json(std::string(command)));
    out->append(",");
    bool first = true;
    for (const std::string& block : answer.blocks()) {
        out->append(first ? std::string_view(block).substr(1) : std::string_view(block));
        first = false;
    }
    return out;
}

// One open connection, as the connection cap sees it. `close` is set and called only on the
// connection's own strand; `state` is read by the acceptor.
struct Slot {
    // Waiting for a request head (idle, or a head not yet complete), for the body of a call;
    // a calls' socket writing an answer its peer has not taken yet, or with no call in progress;
    // answering (a call or a calls' socket with calls in progress, an event stream). Answering
    // connections are never closed to make room.
    enum State { head, body, writing, idle, busy };
    explicit Slot(asio::any_io_executor e) : ex(std::move(e)) {}
    asio::any_io_executor ex;
    std::function<void()> close;
    std::atomic<State> state{head};
};

constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nServer: Quarn\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Cache-Control: no-store\r\nRetry-After: 1\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
    "服务器繁忙";

}  // namespace

int browser_answer_status(std::string_view raw, std::uint16_t port, std::string_view token) {
    const Identity id = Identity::of(port, std::string(token));
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(boost::none);  // decided once the head is known
    parser.eager(false);
    error_code ec;
    std::size_t used = parser.put(asio::buffer(raw.data(), raw.size()), ec);
    if (ec == http::error::need_more) return 0;
    if (ec == http::error::header_limit) return 431;
    if (ec) return 400;
    if (!parser.is_header_done()) return 0;
    const Route r = route(parser.get(), id);
    if (r.kind == Route::refuse) return static_cast<int>(r.status);
    if (r.kind != Route::ipc && !parser.is_done()) return 413;  // the page and the events take no body
    const std::uint64_t limit = std::uint64_t{64u << 20};
    if (parser.content_length() && *parser.content_length() > limit) return 413;
    parser.body_limit(limit);
    parser.eager(true);
    raw.remove_prefix(used);
    while (!parser.is_done()) {
        if (raw.empty()) {
            parser.put_eof(ec);
            if (ec == http::error::partial_message || ec == http::error::need_more) return 0;
            if (ec) return 400;
            break;
        }
        used = parser.put(asio::buffer(raw.data(), raw.size()), ec);
        if (ec == http::error::need_more) return 0;
        if (ec == http::error::body_limit) return 413;
        if (ec) return 400;
        raw.remove_prefix(used);
    }
    if (r.kind == Route::calls) return 101;
    if (r.kind != Route::ipc) return r.kind == Route::page && !load_asset(r.path) ? 404 : 200;
    auto payload = call_payload(parser.get());
    if (!payload) return 400;
    if (*payload) {
        const json copy = **payload;  // what the call's hand-over does
        (void)compact_json(copy);
    }
    return 200;
}

struct BrowserServer::Impl {
    explicit Impl(BrowserServerLimits l) : limits(l) {}

    BrowserServerLimits limits;
    // Before the I/O context: connections still open when it goes leave their slot on the way.
    std::mutex slots_mutex;
    std::list<std::shared_ptr<Slot>> slots;  // oldest first
    asio::io_context io;
    Hub hub;
    tcp::acceptor acceptor{io};
    std::optional<asio::signal_set> signals;
    bool watch_signals = false;
    std::unique_ptr<Backend> backend;
    Identity id;
    std::uint16_t port = 0;
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    bool stopped = false;  // serving has ended and the backend has shut down

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        hub.close_all();
        io.stop();
        if (backend) backend->shutdown();
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        stopped_cv.notify_all();
    }

    // -----------------------------------------------------------------------------------------

    Response reply(const Request& req, http::status status, std::string_view type, std::string body) const {
        Response res{status, req.version()};
        res.set(http::field::server, "Quarn");
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }
    Response plain(const Request& req, http::status status, std::string_view text) const {
        return reply(req, status, "text/plain; charset=utf-8", std::string(text));
    }
    Response json_reply(const Request& req, http::status status, const json& value) const {
        return reply(req, status, "application/json", compact_json(value));
    }

    // A slot for a new connection: within the cap, after closing the oldest connection that is
    // waiting for a request head when the cap is reached, else the oldest one still waiting for a
    // call's body, else the oldest calls' socket that is writing an answer not taken yet, else the
    // oldest calls' socket with no call in progress; none when every connection is answering.
    std::shared_ptr<Slot> admit(const asio::any_io_executor& ex) {
        std::shared_ptr<Slot> evicted;
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(slots_mutex);
            if (slots.size() >= std::max<std::size_t>(1, limits.max_connections)) {
                auto it = slots.end();
                for (Slot::State state : {Slot::head, Slot::body, Slot::writing, Slot::idle}) {
                    it = std::ranges::find_if(slots, [state](const auto& s) { return s->state.load() == state; });
                    if (it != slots.end()) break;
                }
                if (it == slots.end()) return nullptr;
                evicted = std::move(*it);
                slots.erase(it);
            }
            slot = std::make_shared<Slot>(ex);
            slots.push_back(slot);
        }
        if (evicted) {
            asio::post(evicted->ex, [evicted] {
                if (evicted->close) evicted->close();
            });
        }
        return slot;
    }

    void release(const Slot* slot) {
        std::lock_guard lock(slots_mutex);
        std::erase_if(slots, [slot](const auto& s) { return s.get() == slot; });
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // Out of descriptors or a reset before accept: wait a little and go on.
                asio::steady_timer pause(io, 50ms);
                co_await pause.async_wait(use_tuple);
                continue;
            }
            auto ex = socket.get_executor();
            if (auto slot = admit(ex))
                asio::co_spawn(ex, session(beast::tcp_stream(std::move(socket)), std::move(slot)), asio::detached);
            else
                asio::co_spawn(ex, busy(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }

    static asio::awaitable<void> busy(beast::tcp_stream stream) {
        stream.expires_after(5s);
        co_await asio::async_write(stream, asio::buffer(kBusyReply.data(), kBusyReply.size()), use_tuple);
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<Slot> slot) {
        slot->close = [&stream] { stream.socket().close(); };
        struct Leave {
            Impl& d;
            Slot& s;
            ~Leave() {
                s.close = nullptr;
                d.release(&s);
            }
        } leave{*this, *slot};

        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeadLimit);
            parser.body_limit(boost::none);  // decided once the head has been checked
            slot->state = Slot::head;
            stream.expires_after(limits.head_time);
            auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
            slot->state = Slot::busy;
            if (ec == http::error::header_limit) {
                Response res = plain(Request{}, http::status::request_header_fields_too_large, "请求头过大");
                res.keep_alive(false);
                co_await send(stream, std::move(res));
                break;
            }
            if (ec) break;

            const Route r = route(parser.get(), id);
            if (r.kind == Route::refuse) {
                // The body of a refused request is never read, so the connection cannot go on.
                Response res = plain(parser.get(), r.status, r.text);
                if (r.status == http::status::upgrade_required) res.set(http::field::upgrade, "websocket");
                if (!parser.is_done()) res.keep_alive(false);
                if (!co_await send(stream, std::move(res))) break;
                continue;
            }

            // Only a call takes a body: one sent to the page or the event stream would merely
            // hold a connection.
            if (r.kind != Route::ipc && !parser.is_done()) {
                Response res = plain(parser.get(), http::status::payload_too_large, "此地址不接受请求体");
                res.keep_alive(false);
                co_await send(stream, std::move(res));
                break;
            }
            const std::uint64_t limit = limits.max_body;
            if (parser.content_length() && *parser.content_length() > limit) {
                Response res = plain(parser.get(), http::status::payload_too_large, "请求体过大");
                res.keep_alive(false);
                co_await send(stream, std::move(res));
                break;
            }
            parser.body_limit(limit);
            if (!parser.is_done()) {
                stream.expires_after(kBodyTime);
                slot->state = Slot::body;
                auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
                slot->state = Slot::busy;
                if (bec == http::error::body_limit) {
                    Response res = plain(parser.get(), http::status::payload_too_large, "请求体过大");
                    res.keep_alive(false);
                    co_await send(stream, std::move(res));
                    break;
                }
                if (bec) break;
            }
            stream.expires_never();
            Request req = parser.release();

            if (r.kind == Route::events) {
                co_await event_stream(stream, req.version());
                break;
            }
            if (r.kind == Route::calls) {
                slot->close = nullptr;  // the connection is the WebSocket's now, which closes it its own way
                co_await call_socket(std::move(stream), std::move(req), slot, r.session);
                co_return;
            }
            if (r.kind == Route::ipc) {
                if (!co_await send(stream, co_await call(req, r.path))) break;
            } else {
                auto asset = load_asset(r.path);
                Response res = asset ? reply(req, http::status::ok, asset->mime, std::move(asset->body))
                                     : plain(req, http::status::not_found, "未找到");
                if (asset) res.set(http::field::cache_control, "no-cache");
                if (!co_await send(stream, std::move(res))) break;
            }
            if (!req.keep_alive()) break;
        }
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<bool> send(beast::tcp_stream& stream, Response res) {
        stream.expires_after(60s);
        auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
        stream.expires_never();
        co_return !ec && res.keep_alive();
    }

    asio::awaitable<Response> call(const Request& req, std::string command) {
        auto payload = call_payload(req);
        if (!payload) co_return json_reply(req, http::status::bad_request, payload.error());
        Reply r = co_await async_call(*backend, std::move(command), std::move(*payload), asio::use_awaitable);
        if (r) co_return json_reply(req, http::status::ok, *r);
        co_return json_reply(req, http::status::unprocessable_entity, r.error());
    }

    // -----------------------------------------------------------------------------------------
    // The calls' WebSocket: each message is a call (`read_socket_call`), handed to the backend
    // at once, so any number of them wait side by side; each answer is written when its call
    // ends, in the order the calls end, as one message in pieces of at most `kPiece` (each piece a
    // write that must be taken within `write_time`). A message whose head is not a call's ends the
    // socket, and so does a peer that does not take its answers. An answer the socket cannot take
    // goes to its page session (`keep`).

    // An answer waiting to be written: its text, and the command it answers (empty when the text
    // is already in the form a session keeps).
    struct Outgoing {
        AnswerText text;
        std::string command;
    };

    struct CallSocket : std::enable_shared_from_this<CallSocket> {
        CallSocket(Impl& d, beast::tcp_stream s, std::shared_ptr<Slot> slot, std::string session)
            : d(d), ws(std::move(s)), slot(std::move(slot)), session(std::move(session)) {}
        Impl& d;
        websocket::stream<beast::tcp_stream> ws;
        const std::shared_ptr<Slot> slot;
        const std::string session;
        // Touched only on the connection's strand.
        std::deque<Outgoing> outbox;  // the front is being written while `writing`
        std::size_t outbox_bytes = 0;
        bool writing = false;
        bool open = true;
        int calls = 0;  // in progress

        void mark() { slot->state = writing ? Slot::writing : calls > 0 ? Slot::busy : Slot::idle; }

        void send(Outgoing answer) {
            if (!open) return d.keep(session, std::move(answer));
            outbox_bytes += answer.text->size();
            outbox.push_back(std::move(answer));
            const std::size_t waiting = outbox_bytes - (writing ? outbox.front().text->size() : 0);
            if (waiting > d.limits.socket_queue && outbox.size() > (writing ? 2u : 1u)) return give_up();
            if (writing) return;
            writing = true;
            mark();
            asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
        }

        // The peer is gone or does not take its answers: the connection closes, and what waits
        // for it goes to its session (the answer being written, when its write ends).
        void give_up() {
            if (!open) return;
            open = false;
            d.leave(*this);  // what is kept from now on goes to another socket of the session
            error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws).socket().close(ignored);
            std::deque<Outgoing> left;
            if (writing) {
                left.push_back(std::move(outbox.front()));
                outbox.pop_front();
            }
            std::swap(left, outbox);
            outbox_bytes = outbox.empty() ? 0 : outbox.front().text->size();
            for (auto& answer : left) d.keep(session, std::move(answer));
        }

        static asio::awaitable<void> drain(std::shared_ptr<CallSocket> s) {
            auto& lowest = beast::get_lowest_layer(s->ws);
            while (s->open && !s->outbox.empty()) {
                const auto text = s->outbox.front().text;
                s->ws.text(true);
                bool whole = true;
                const auto& blocks = text->blocks();
                for (std::size_t i = 0; whole && i < blocks.size(); ++i) {
                    lowest.expires_after(s->d.limits.write_time);
                    auto [ec, written] =
                        co_await s->ws.async_write_some(i + 1 == blocks.size(), asio::buffer(blocks[i]), use_tuple);
                    lowest.expires_never();
                    whole = !ec;
                }
                Outgoing done = std::move(s->outbox.front());
                s->outbox.pop_front();
                s->outbox_bytes -= done.text->size();
                if (!whole) {
                    s->writing = false;
                    s->give_up();
                    s->d.keep(s->session, std::move(done));
                    co_return;
                }
            }
            s->writing = false;
            if (s->open) s->mark();
        }

        // The answers the session kept while it had no socket that could take them.
        void take_kept() {
            if (!open) return d.nudge(session);  // closed since: another socket of the session takes them
            for (auto& text : d.take_kept(session)) send(Outgoing{std::move(text), {}});
        }
    };

    asio::awaitable<void> call_socket(beast::tcp_stream stream, Request req, std::shared_ptr<Slot> slot,
                                      std::string session) {
        auto s = std::make_shared<CallSocket>(*this, std::move(stream), slot, std::move(session));
        // The handshake's answer is bounded; an open socket waits as long as the page: a call may
        // wait as long as its work takes. Writes are bounded by what the peer takes of them.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        s->ws.set_option(timeouts);
        s->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "Quarn"); }));
        s->ws.read_message_max(limits.max_body + kSocketHeadLimit + 1);
        // An answer goes in pieces of its own size: the stream's own cut into small frames would
        // make a large answer thousands of writes.
        s->ws.auto_fragment(false);
        auto [aec] = co_await s->ws.async_accept(req, use_tuple);
        if (!aec) {
            slot->close = [weak = std::weak_ptr<CallSocket>(s)] {
                if (auto socket = weak.lock()) socket->give_up();
            };
            s->mark();
            join(s);
        }
        const auto ex = co_await asio::this_coro::executor;
        beast::flat_buffer buffer;
        while (!aec && s->open) {
            auto [ec, n] = co_await s->ws.async_read(buffer, use_tuple);
            if (ec) break;
            auto call = read_socket_call(std::string_view(static_cast<const char*>(buffer.cdata().data()), buffer.size()),
                                         s->ws.got_text());
            buffer.consume(buffer.size());
            if (!call) break;
            if (!call->payload) {
                s->send(Outgoing{socket_answer(call->id, std::unexpected(call->payload.error())), call->command});
                continue;
            }
            ++s->calls;
            s->mark();
            backend->invoke(call->command, std::move(*call->payload),
                            [s, ex, id = call->id, command = call->command](Reply r) {
                                // Made here, on the backend's thread: the result goes as soon as
                                // its text is made.
                                auto text = socket_answer(id, std::move(r));
                                asio::post(ex, [s, answer = Outgoing{std::move(text), command}]() mutable {
                                    --s->calls;
                                    s->send(std::move(answer));
                                    if (s->open && !s->writing) s->mark();
                                });
                            });
        }
        slot->close = nullptr;
        s->give_up();
    }

    // -----------------------------------------------------------------------------------------
    // Page sessions: a page names its session when it opens its socket (the browser keeps the
    // name for the tab, so a reloaded page names the same). An answer that its socket cannot take
    // goes to another open socket of the session, else it is kept, as {"late":"COMMAND",…}, for
    // the session's next socket: at most `kept_answers` of them and `kept_bytes` in all (the
    // oldest give way, one larger than that is dropped), each for `kept_time`; at most `sessions`
    // are remembered (the one unused longest without a socket is forgotten first).

    struct PageSession {
        explicit PageSession(KeptAnswers<TextBlocks>::Bounds bounds) : kept(bounds) {}
        std::vector<std::weak_ptr<CallSocket>> sockets;
        KeptAnswers<TextBlocks> kept;
        std::chrono::steady_clock::time_point used;
    };
    std::mutex sessions_mutex;
    std::map<std::string, PageSession> sessions;

    KeptAnswers<TextBlocks>::Bounds kept_bounds() const { return {limits.kept_answers, limits.kept_bytes, limits.kept_time}; }

    // The session of that name, made when it is not there yet. Called with `sessions_mutex` held.
    PageSession& session_of(const std::string& name, std::chrono::steady_clock::time_point now) {
        // What has had no socket and kept nothing for a while is forgotten.
        for (auto it = sessions.begin(); it != sessions.end();) {
            PageSession& p = it->second;
            std::erase_if(p.sockets, [](const auto& w) { return w.expired(); });
            const bool done = it->first != name && p.sockets.empty() && p.kept.empty(now) && now - p.used > limits.kept_time;
            it = done ? sessions.erase(it) : std::next(it);
        }
        auto it = sessions.find(name);
        if (it == sessions.end()) {
            // Past the bound, the one unused longest that has no socket goes.
            while (sessions.size() >= std::max<std::size_t>(1, limits.sessions)) {
                auto oldest = sessions.end();
                for (auto s = sessions.begin(); s != sessions.end(); ++s)
                    if (s->second.sockets.empty() && (oldest == sessions.end() || s->second.used < oldest->second.used))
                        oldest = s;
                if (oldest == sessions.end()) break;
                sessions.erase(oldest);
            }
            it = sessions.emplace(name, PageSession(kept_bounds())).first;
        }
        it->second.used = now;
        return it->second;
    }

    void join(const std::shared_ptr<CallSocket>& s) {
        if (s->session.empty()) return;
        {
            std::lock_guard lock(sessions_mutex);
            session_of(s->session, std::chrono::steady_clock::now()).sockets.push_back(s);
        }
        s->take_kept();
    }

    void leave(const CallSocket& s) {
        if (s.session.empty()) return;
        std::lock_guard lock(sessions_mutex);
        auto it = sessions.find(s.session);
        if (it == sessions.end()) return;
        std::erase_if(it->second.sockets, [&](const auto& w) {
            auto open = w.lock();
            return !open || open.get() == &s;
        });
        it->second.used = std::chrono::steady_clock::now();
    }

    void keep(const std::string& session, Outgoing answer) {
        // No room for it however much goes: it is not copied into the kept form at all.
        if (session.empty() || !KeptAnswers<TextBlocks>(kept_bounds()).fits(answer.text->size() + answer.command.size() + 16))
            return;
        auto text = answer.command.empty() ? std::move(answer.text) : late_answer(*answer.text, answer.command);
        answer.text.reset();
        {
            std::lock_guard lock(sessions_mutex);
            const auto now = std::chrono::steady_clock::now();
            session_of(session, now).kept.keep(std::move(text), now);
        }
        nudge(session);
    }

    // Has an open socket of the session take what the session keeps.
    void nudge(const std::string& session) {
        std::shared_ptr<CallSocket> open;
        {
            std::lock_guard lock(sessions_mutex);
            auto it = sessions.find(session);
            if (it == sessions.end() || it->second.kept.empty(std::chrono::steady_clock::now())) return;
            for (const auto& w : it->second.sockets)
                if ((open = w.lock())) break;
        }
        if (open) asio::post(open->ws.get_executor(), [open] { open->take_kept(); });
    }

    std::vector<AnswerText> take_kept(const std::string& session) {
        if (session.empty()) return {};
        std::lock_guard lock(sessions_mutex);
        auto it = sessions.find(session);
        if (it == sessions.end()) return {};
        return it->second.kept.take(std::chrono::steady_clock::now());
    }

    asio::awaitable<void> event_stream(beast::tcp_stream& stream, unsigned version) {
        http::response<http::empty_body> res{http::status::ok, version};
        res.set(http::field::server, "Quarn");
        res.set(http::field::content_type, "text/event-stream; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Accel-Buffering", "no");
        res.keep_alive(false);  // the stream lasts until the connection closes
        http::response_serializer<http::empty_body> sr{res};
        stream.expires_after(30s);
        auto [ec, n] = co_await http::async_write_header(stream, sr, use_tuple);
        if (ec) co_return;

        auto es = std::make_shared<EventStream>(co_await asio::this_coro::executor, limits.event_queue);
        es->channel.try_send(error_code{}, std::make_shared<const std::string>(": connected\nretry: 2000\n\n"));
        hub.add(es);
        co_await (write_events(stream, *es, limits.write_time) || watch_close(stream));
        hub.remove(es.get());
        es->channel.close();
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    static asio::awaitable<void> write_events(beast::tcp_stream& stream, EventStream& es,
                                              std::chrono::milliseconds write_time) {
        for (;;) {
            stream.expires_never();
            auto [ec, frame] = co_await es.channel.async_receive(use_tuple);
            if (ec || !frame) co_return;  // dropped or shutting down
            // A reader that stops taking data for this long is given up on.
            stream.expires_after(write_time);
            auto [wec, n] = co_await asio::async_write(stream, asio::buffer(*frame), use_tuple);
            if (wec) co_return;
        }
    }

    // The browser sends nothing on an event stream: a read ends only when it goes away.
    static asio::awaitable<void> watch_close(beast::tcp_stream& stream) {
        char scratch[512];
        for (;;) {
            auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(scratch), use_tuple);
            if (ec) co_return;
        }
    }
};

BrowserServer::BrowserServer(BrowserServerLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

BrowserServer::~BrowserServer() {
    impl_->stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void BrowserServer::watch_signals(bool on) { impl_->watch_signals = on; }

Result<void> BrowserServer::start(std::uint16_t port, const BackendFactory& backend) {
    Impl& d = *impl_;
    auto token = random_token();
    if (!token) return std::unexpected(token.error());

    error_code ec;
    const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
    d.acceptor.open(where.protocol(), ec);
    if (!ec) d.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) d.acceptor.bind(where, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == asio::error::address_in_use)
        return fail("无法监听 127.0.0.1:" + std::to_string(port) + "：端口已被占用（可能已有一个 Quarn 在运行）。请用 --port 指定其他端口，"
                    "例如 --port 0 由系统选一个空闲端口");
    if (ec) return fail("无法监听 127.0.0.1:" + std::to_string(port) + "：" + system_error_text(ec.value()));
    d.port = d.acceptor.local_endpoint().port();
    d.id = Identity::of(d.port, std::move(*token));

    d.hub.on_exit([&d] { d.stop(); });
    d.backend = backend(d.hub);

    if (d.watch_signals) {
        d.signals.emplace(d.io, SIGINT, SIGTERM);
        d.signals->async_wait([&d](const error_code& e, int) {
            if (!e) d.stop();
        });
    }
    asio::co_spawn(d.io, d.accept_loop(), asio::detached);
    for (unsigned i = 0; i < std::max(1u, d.limits.io_threads); ++i) d.threads.emplace_back([&d] { d.io.run(); });
    return {};
}

std::uint16_t BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->id.token; }
std::string BrowserServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->id.token;
}
App& BrowserServer::app() { return impl_->hub; }

void BrowserServer::wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->stopped_cv.wait(lock, [this] { return impl_->stopped; });
}

void BrowserServer::stop() { impl_->stop(); }

BrowserServer::SessionView BrowserServer::session(const std::string& name) {
    SessionView view;
    std::lock_guard lock(impl_->sessions_mutex);
    auto it = impl_->sessions.find(name);
    if (it == impl_->sessions.end()) return view;
    for (const auto& w : it->second.sockets)
        if (w.lock()) ++view.sockets;  // a socket that gives up leaves its session at once
    for (const auto& text : it->second.kept.look(std::chrono::steady_clock::now())) {
        std::string& whole = view.kept.emplace_back();
        for (const auto& block : text->blocks()) whole += block;
    }
    return view;
}

}  // namespace quarn::shell
