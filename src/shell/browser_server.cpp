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
#include <mutex>
#include <thread>
#include <vector>

#include "shell/assets.hpp"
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

// The application handle of browser mode: every event goes to every connected stream.
class Hub final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        try {
            auto frame = std::make_shared<const std::string>("event: " + std::string(event) + "\ndata: " +
                                                             compact_json(payload) + "\n\n");
            std::lock_guard lock(mutex_);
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
    void add(std::shared_ptr<EventStream> s) {
        std::lock_guard lock(mutex_);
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
};

Route refusal(http::status status, std::string_view text) { return Route{Route::refuse, status, text, {}}; }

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
        return Route{Route::calls, http::status::ok, {}, std::move(path)};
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

// The answer to a call on the WebSocket: {"id":ID,"ok":true,"value":RESULT}, or "ok":false
// with the error message as the value.
std::string socket_answer(std::uint64_t id, const Reply& reply) {
    std::string out = "{\"id\":" + std::to_string(id) + (reply ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":");
    out += reply ? compact_json(*reply) : compact_json(json(reply.error()));
    out += '}';
    return out;
}

// One open connection, as the connection cap sees it. `stream` is touched only on the
// connection's own strand; `state` is read by the acceptor.
struct Slot {
    enum State { head, body, busy };
    explicit Slot(asio::any_io_executor e) : ex(std::move(e)) {}
    asio::any_io_executor ex;
    beast::tcp_stream* stream = nullptr;
    // Waiting for a request head (idle, or a head not yet complete), for the body of a call, or
    // answering. Only answering connections are never closed to make room.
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
    // waiting for a request head when the cap is reached (else the oldest one still waiting for
    // a call's body); none when every connection is answering.
    std::shared_ptr<Slot> admit(const asio::any_io_executor& ex) {
        std::shared_ptr<Slot> evicted;
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(slots_mutex);
            if (slots.size() >= std::max<std::size_t>(1, limits.max_connections)) {
                auto it = std::ranges::find_if(slots, [](const auto& s) { return s->state.load() == Slot::head; });
                if (it == slots.end())
                    it = std::ranges::find_if(slots, [](const auto& s) { return s->state.load() == Slot::body; });
                if (it == slots.end()) return nullptr;
                evicted = std::move(*it);
                slots.erase(it);
            }
            slot = std::make_shared<Slot>(ex);
            slots.push_back(slot);
        }
        if (evicted) {
            asio::post(evicted->ex, [evicted] {
                if (evicted->stream) evicted->stream->socket().close();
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
        slot->stream = &stream;
        struct Leave {
            Impl& d;
            Slot& s;
            ~Leave() {
                s.stream = nullptr;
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
                slot->stream = nullptr;  // the connection is the WebSocket's now; it is never closed to make room
                co_await call_socket(std::move(stream), std::move(req));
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

    // The calls' WebSocket: each message is a call (`read_socket_call`), handed to the backend
    // at once, so any number of them wait side by side; each answer is written when its call
    // ends, in the order the calls end. A message whose head is not a call's ends the socket.
    struct CallSocket : std::enable_shared_from_this<CallSocket> {
        explicit CallSocket(beast::tcp_stream s) : ws(std::move(s)) {}
        websocket::stream<beast::tcp_stream> ws;
        // Touched only on the connection's strand.
        std::deque<std::string> outbox;
        bool writing = false;
        bool open = true;

        void send(std::string frame) {
            if (!open) return;
            outbox.push_back(std::move(frame));
            if (writing) return;
            writing = true;
            asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
        }
        static asio::awaitable<void> drain(std::shared_ptr<CallSocket> s) {
            while (s->open && !s->outbox.empty()) {
                s->ws.text(true);
                auto [ec, n] = co_await s->ws.async_write(asio::buffer(s->outbox.front()), use_tuple);
                if (ec) s->open = false;
                s->outbox.pop_front();
            }
            if (!s->open) s->outbox.clear();
            s->writing = false;
        }
    };

    asio::awaitable<void> call_socket(beast::tcp_stream stream, Request req) {
        auto s = std::make_shared<CallSocket>(std::move(stream));
        // The handshake's answer is bounded; an open socket is not: a peer on this machine that
        // goes away closes it, and a call may wait as long as its work takes.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        s->ws.set_option(timeouts);
        s->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "Quarn"); }));
        s->ws.read_message_max(limits.max_body + kSocketHeadLimit + 1);
        auto [aec] = co_await s->ws.async_accept(req, use_tuple);
        const auto ex = co_await asio::this_coro::executor;
        beast::flat_buffer buffer;
        while (!aec) {
            auto [ec, n] = co_await s->ws.async_read(buffer, use_tuple);
            if (ec) break;
            auto call = read_socket_call(std::string_view(static_cast<const char*>(buffer.cdata().data()), buffer.size()),
                                         s->ws.got_text());
            buffer.consume(buffer.size());
            if (!call) break;
            if (!call->payload) {
                s->send(socket_answer(call->id, std::unexpected(call->payload.error())));
                continue;
            }
            backend->invoke(std::move(call->command), std::move(*call->payload),
                            [s, ex, id = call->id](Reply r) {
                                asio::post(ex, [s, frame = socket_answer(id, r)]() mutable { s->send(std::move(frame)); });
                            });
        }
        s->open = false;
        error_code ignored;
        beast::get_lowest_layer(s->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(s->ws).socket().close(ignored);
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
        hub.add(es);
        es->channel.try_send(error_code{}, std::make_shared<const std::string>(": connected\nretry: 2000\n\n"));
        co_await (write_events(stream, *es) || watch_close(stream));
        hub.remove(es.get());
        es->channel.close();
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    static asio::awaitable<void> write_events(beast::tcp_stream& stream, EventStream& es) {
        for (;;) {
            stream.expires_never();
            auto [ec, frame] = co_await es.channel.async_receive(use_tuple);
            if (ec || !frame) co_return;  // dropped or shutting down
            // A reader that stops taking data for this long is given up on.
            stream.expires_after(30s);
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

}  // namespace quarn::shell
