#include "util/http.hpp"

#include "util/json_order.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/library_image.hpp"
#include "platform/system_text.hpp"
#include "util/endpoints.hpp"
#include "util/failure.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn::http {

namespace {

// libcurl is loaded the first time the program reads an address the way a transfer will or goes
// to the network, not when it starts: with the libraries it brings it is most of what starting the
// program costs, and most runs of `invoke` never go to the network.
struct Curl {
    std::string missing;  // why it could not be loaded; empty when it was
#define QUARN_CURL_FUNCTIONS(X)                                                                              \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo) X(easy_strerror) \
    X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)               \
    X(multi_poll) X(multi_wakeup) X(multi_info_read) X(slist_append) X(slist_free_all) X(url) X(url_set)     \
    X(url_get) X(url_cleanup) X(free)
#define QUARN_CURL_MEMBER(f) decltype(&::curl_##f) f = nullptr;
    QUARN_CURL_FUNCTIONS(QUARN_CURL_MEMBER)
#undef QUARN_CURL_MEMBER
};

const Curl& curl() {
    static const Curl loaded = [] {
        Curl c;
        auto handle = platform::load_system_library("libcurl.so.4");
        if (!handle) {
            c.missing = handle.error();
            return c;
        }
#define QUARN_CURL_SYMBOL(f)                                                                      \
    c.f = reinterpret_cast<decltype(&::curl_##f)>(platform::library_symbol(*handle, "curl_" #f)); \
    if (!c.f && c.missing.empty()) c.missing = "curl_" #f " is missing";
        QUARN_CURL_FUNCTIONS(QUARN_CURL_SYMBOL)
#undef QUARN_CURL_SYMBOL
#undef QUARN_CURL_FUNCTIONS
        if (c.missing.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.missing = "curl_global_init failed";
        return c;
    }();
    return loaded;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests and responses

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    return r;
}

Request& Request::header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

Request& Request::bearer(std::string_view token) { return header("Authorization", "Bearer " + std::string(token)); }

Request& Request::json_body(const json& value) {
    body = with_sorted_members(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return header("Content-Type", "application/json");
}

Request& Request::form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
    body.clear();
    for (const auto& [k, v] : fields) {
        if (!body.empty()) body += '&';
        body += percent_encode(k) + "=" + percent_encode(v);
    }
    return header("Content-Type", "application/x-www-form-urlencoded");
}

Request& Request::bytes_body(std::string bytes, std::string content_type) {
    body = std::move(bytes);
    return header("Content-Type", std::move(content_type));
}

Request& Request::interactive() {
    timeout = kInteractiveTimeout;
    low_speed_bytes = kInteractiveLowSpeedBytes;
    low_speed_seconds = kInteractiveLowSpeedSeconds;
    return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals_ascii(h.name, name)) return h.value;
    return std::nullopt;
}

std::string Response::status_line() const {
    const std::string_view std_reason = standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string(std_reason) : reason);
}

std::string Response::status_error_text() const { return status_failure_text(status, host_of(url)); }

Error Response::status_error() const {
    const ErrorKind kind = status == 404 || status == 410 ? ErrorKind::not_found
                           : status >= 500                ? ErrorKind::server
                           : status == 429                ? ErrorKind::busy
                                                          : ErrorKind::refused;
    return Error{status_error_text(), kind, "HTTP " + status_line() + "：" + url};
}

Result<std::string> Response::text() const {
    if (body_error) return fail(*body_error, body_stalled || body_slow || body_overtime ? ErrorKind::stalled : ErrorKind::network);
    return utf8_lossy(body);
}

Result<json> Response::json_value() const {
    auto doc = parse_json(QUARN_TRY(text()));
    if (!doc) return std::unexpected(Error{host_of(url) + " 返回的内容" + json_fault_text(doc.error().message),
                                           ErrorKind::other, url + " -> " + doc.error().message});
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string_view standard_reason(long s) {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

std::string status_text(long status) { return std::to_string(status) + " " + std::string(standard_reason(status)); }

bool is_secure_url(std::string_view url) {
    // Read the address the way the transfer will, so that no other reading of it can differ.
    if (!curl().missing.empty()) return false;
    CURLU* u = curl().url();
    std::string scheme, host;
    char* part = nullptr;
    if (curl().url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        if (curl().url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) scheme = ascii_lower(part);
        curl().free(std::exchange(part, nullptr));
        if (curl().url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = ascii_lower(part);
        curl().free(std::exchange(part, nullptr));
    }
    curl().url_cleanup(u);
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string join_url(std::string_view base, std::string_view reference) {
    if (!curl().missing.empty()) return {};
    CURLU* u = curl().url();
    std::string out;
    char* text = nullptr;
    if (curl().url_set(u, CURLUPART_URL, std::string(base).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl().url_set(u, CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl().url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        out = text;
    curl().free(text);
    curl().url_cleanup(u);
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string error_chain_text(std::string_view message, std::span<const std::string> causes) {
    std::vector<std::string_view> parts{message};
    for (const auto& c : causes) {
        if (c.empty()) continue;
        bool contained = false;
        for (auto p : parts) contained = contained || p.find(c) != std::string_view::npos;
        if (!contained) parts.push_back(c);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " -> ";
        out += parts[i];
    }
    return out;
}

namespace {

bool mentions(std::string_view text, std::initializer_list<std::string_view> needles) {
    const std::string lower = ascii_lower(text);
    for (auto n : needles)
        if (lower.find(n) != std::string::npos) return true;
    return false;
}

// The family of a failed TLS handshake, from the library's code and the TLS library's text.
std::string tls_reason(int code, std::string_view detail) {
    if (mentions(detail, {"wrong version number", "packet length too long", "http request"}))
        return "对方不是 HTTPS 服务，请试试以 http 开头的地址";
    if (mentions(detail, {"certificate has expired", "certificate expired"})) return "证书已过期";
    if (mentions(detail, {"self-signed", "self signed"})) return "证书是自签名的，无法验证";
    if (mentions(detail, {"no alternative certificate subject name", "hostname mismatch", "does not match target host"}))
        return "证书与域名不符";
    if (mentions(detail, {"unable to get local issuer", "unable to get issuer", "unknown ca"}))
        return "证书的签发者不受信任";
    if (code == CURLE_SSL_CACERT_BADFILE) return "本机的证书库无法读取";
    if (code == CURLE_SSL_CERTPROBLEM) return "客户端证书有问题";
    if (code == CURLE_PEER_FAILED_VERIFICATION || mentions(detail, {"certificate verify failed"}))
        return "证书无法验证";
    if (mentions(detail, {"unsupported protocol", "protocol version"})) return "对方的 TLS 版本不受支持";
    if (code == CURLE_SSL_CIPHER || mentions(detail, {"no shared cipher"})) return "没有双方都支持的加密方式";
    return "握手没有完成";
}

}  // namespace

std::string transfer_failure_text(int code, long os_errno, std::string_view detail, std::string_view host,
                                   bool head_arrived) {
    const std::string h(host);
    const std::string why = os_errno ? "（" + platform::errno_reason(static_cast<int>(os_errno)) + "）" : "";
    switch (code) {
        // The cause only: what to do about it is the caller's advice, said once.
        case CURLE_COULDNT_RESOLVE_HOST: return "无法解析服务器地址 " + h;
        case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析代理服务器的地址";
        case CURLE_COULDNT_CONNECT: return "无法连接到 " + h + why;
        case CURLE_OPERATION_TIMEDOUT:
            if (head_arrived) return "从 " + h + " 接收数据超时";
            if (mentions(detail, {"connection timed out", "resolving timed out"})) return "连接 " + h + " 超时";
            return "等待 " + h + " 响应超时";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return "无法与 " + h + " 建立安全连接（TLS：" + tls_reason(code, detail) + "）";
        case CURLE_PROXY: return "代理服务器出错，无法连接到 " + h;
        case CURLE_URL_MALFORMAT: return "地址格式不正确：" + h;
        // Every address is checked before it is sent, so the library refuses what came back: a
        // reply that is not HTTP at all ("HTTP/0.9"), or a proxy it cannot speak to.
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (mentions(detail, {"proxy"})) return "代理服务器出错，无法连接到 " + h;
            return h + " 的回应无法识别（也许不是 HTTP 服务）";
        case CURLE_GOT_NOTHING: return h + " 没有返回任何内容";
        case CURLE_WEIRD_SERVER_REPLY: return h + " 的回应无法识别（也许不是 HTTP 服务）";
        case CURLE_PARTIAL_FILE: return "从 " + h + " 接收的内容不完整";
        case CURLE_TOO_MANY_REDIRECTS: return h + " 的重定向次数过多";
        case CURLE_OUT_OF_MEMORY: return "内存不足，无法完成请求";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        default:
            return (head_arrived ? "从 " + h + " 接收数据中断" : "与 " + h + " 的连接被中断") + why;
    }
}

// ---------------------------------------------------------------------------------------------
// One hop of a request on the client's multi handle

namespace {

struct Transfer {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    Network* net = nullptr;        // the line and record it is on
    const Place* asked = nullptr;  // where the request asked (its first hop)
    std::chrono::milliseconds stall_window{kStallSeconds * 1000};
    RateWindow window;         // what this hop received (head and body), for the stall judgement
    std::uint64_t body_bytes = 0;  // of the answer (not a redirect's)
    std::chrono::steady_clock::time_point started;
    bool quiet = true;         // no load on the line (`Line::quiet`), as the line knows it
    bool given_up = false;     // ended because its job gave its host up
    bool slow = false;         // cut for crawling while its file may go elsewhere
    bool test = false;         // ... to test its file's other address (nothing to compare it with)
    bool overtime = false;     // cut at the exchange's time bound
    std::size_t max_body = 0;
    bool no_body = false;  // a HEAD request: a length describes nothing that will come

    Response head;
    bool head_done = false;  // the final (non-1xx) head has been parsed
    bool delivered = false;  // ... and handed on (not a redirect being followed)
    bool follow = false;
    bool refused = false;    // the sink did not want the body
    bool sink_failed = false;
    bool too_big = false;
    std::string collected;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode result = CURLE_OK;
};

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Counts what arrived for the stall judgement and on the line; the body of the answer (not a
// redirect's) for its host too.
void arrived(Transfer& t, std::size_t bytes, bool body) {
    const auto now = std::chrono::steady_clock::now();
    t.window.add(bytes, now);
    t.net->line.received(bytes, now);
    if (body && t.delivered) {
        t.body_bytes += bytes;
        t.net->hosts.received(*t.asked, bytes, t.stall_window, now);
    }
}

size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    arrived(*t, len, false);
    if (t->head_done) return len;  // trailers
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();
        t->head.reason.clear();
        t->head.status = 0;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            const auto sp2 = rest.find(' ');
            const std::string_view code = rest.substr(0, sp2);
            long v = 0;
            for (char c : code) v = (c >= '0' && c <= '9') ? v * 10 + (c - '0') : v;
            t->head.status = v;
            if (sp2 != std::string_view::npos) t->head.reason = std::string(trim(rest.substr(sp2 + 1)));
        }
        return len;
    }
    if (line.empty()) {
        if (t->head.status >= 100 && t->head.status < 200) return len;  // interim response
        t->head_done = true;
        if (is_redirect(t->head.status) && t->head.header("Location")) {
            t->follow = true;
            return len;
        }
        t->delivered = true;
        // A body announced longer than the limit is not waited for.
        if (!t->sink && !t->no_body)
            if (auto length = t->head.header("Content-Length")) {
                std::uint64_t v = 0;
                bool digits = !length->empty() && length->size() <= 19;
                for (char c : *length) digits = digits && c >= '0' && c <= '9', v = v * 10 + (c - '0');
                if (digits && v > t->max_body) {
                    t->too_big = true;
                    return 0;
                }
            }
        if (t->sink && !t->sink->on_head(t->head)) {
            t->refused = true;
            return 0;
        }
        return len;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    arrived(*t, len, true);
    if (!t->delivered) return len;  // a redirect's body
    if (t->sink) {
        if (!t->sink->on_data(std::string_view(data, len))) {
            t->sink_failed = true;
            return 0;
        }
        return len;
    }
    if (t->collected.size() + len > t->max_body) {
        t->too_big = true;
        return 0;
    }
    t->collected.append(data, len);
    return len;
}

// The library's own description, for the log: the detailed one when there is one.
std::string library_text(const Transfer& t) {
    if (t.errbuf[0]) return t.errbuf;
    return curl().easy_strerror(t.result);
}

long os_errno_of(const Transfer& t) {
    long err = 0;
    curl().easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &err);
    return err;
}

// A Location resolved against the address as the caller knows it (before the endpoint
// override), so a relative redirect stays on the same logical origin.
std::string resolve_location(const std::string& base, const std::string& location) {
    return join_url(base, location);
}

// The floor of a request a person waits on (bytes a second, seconds), with QUARN_STALL_SECONDS
// shortening its window; none for the others, which only a stall ends.
std::optional<std::pair<long, long>> own_floor(const Request& request) {
    if (request.low_speed_bytes <= 0 || request.low_speed_seconds <= 0) return std::nullopt;
    return std::pair{request.low_speed_bytes, std::min<long>(request.low_speed_seconds, stall_window().count())};
}

// The read size of a transfer whose body goes to a sink: three times libcurl's own, and no more,
// for each transfer on its way holds one (32 of them beside each other in a batch).
constexpr long kSinkBuffer = 48 * 1024;

}  // namespace

// A request on its way: what its next hop sends, and the hop in flight.
struct Client::Exchange {
    using clock = std::chrono::steady_clock;

    Request request;
    BodySink* sink = nullptr;
    Done done;
    Engine* engine = nullptr;
    clock::time_point due;                      // not sent before
    clock::time_point deadline;                 // the whole exchange, redirects included

    std::string method;
    std::string body;
    std::vector<Header> headers;
    std::string logical;  // the hop's address as the caller knows it
    std::optional<std::string> first_origin;
    int hop = 0;

    std::string host;   // of `logical`
    Place asked;        // of the first hop: where the request asked
    Network* net = nullptr;
    std::optional<Transfer> t;
    std::optional<std::pair<long, long>> floor;  // a person waits (`own_floor`)
    curl_slist* list = nullptr;
    std::string actual;
    std::optional<std::string> proxy;

    // The page's sentence names the host; the log's detail has the whole address and the
    // library's own words.
    Error error(std::string message, std::string cause = {}, ErrorKind kind = ErrorKind::network) const {
        return Error{std::move(message), kind, error_chain_text(logical, std::vector<std::string>{std::move(cause)})};
    }
};

struct Client::Engine {
    using clock = std::chrono::steady_clock;

    Client& client;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<Exchange*> incoming;
    std::vector<CURL*> spare;  // easy handles kept for reuse
    bool stopping = false;
    std::thread thread;
    // Owned by the loop: exchanges waiting for their time, and those in the multi handle.
    std::vector<Exchange*> waiting;
    std::vector<Exchange*> running;
    clock::time_point last_judged;  // of `cut_stalled`
    static constexpr std::chrono::milliseconds kJudgePace{250};

    explicit Engine(Client& c) : client(c) {
        multi = curl().multi_init();
        thread = std::thread([this] { loop(); });
    }

    ~Engine() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl().multi_wakeup(multi);
        thread.join();
        for (CURL* e : spare) curl().easy_cleanup(e);
        curl().multi_cleanup(multi);
    }

    CURL* take_easy() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return curl().easy_init();
        CURL* e = spare.back();
        spare.pop_back();
        return e;
    }

    void give_back(CURL* e) {
        curl().easy_reset(e);
        std::lock_guard lock(mutex);
        spare.push_back(e);
    }

    // Hands the exchange to the loop. From the loop itself (a callback starting the next
    // request) there is nothing to wake: the loop looks at its queue before it waits again; nor
    // when the queue already held one, which woke it (a batch starting several files at once).
    void submit(Exchange* x) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = incoming.empty();
            incoming.push_back(x);
        }
        if (first && std::this_thread::get_id() != thread.get_id()) curl().multi_wakeup(multi);
    }

    // Sends the exchange's next hop, or ends the exchange when it cannot be sent.
    void launch(Exchange* x) {
        if (auto e = client.begin_hop(*x)) return finish(x, std::unexpected(std::move(*e)));
        x->t->started = clock::now();
        x->net->line.begin(x->t->started);
        x->net->hosts.begin(x->asked.host, x->t->started);
        curl().multi_add_handle(multi, x->t->easy);
        running.push_back(x);
    }

    // Whether the hop must end now (see `kFarLess`): its job gave its host up or its caller withdrew it, the exchange reached
    // its time bound, it received fewer than `kLeastBytes` a second within its window (nothing, or
    // a trickle), it crawled under the floor of a request a person waits on, or it crawled while its
    // file may go elsewhere. On the way it tells the line whether it is quiet.
    static bool stalled(Exchange& x, clock::time_point now) {
        Transfer& t = *x.t;
        if ((x.request.given_up && x.request.given_up->load()) || (x.request.withdrawn && x.request.withdrawn->load())) {
            t.given_up = true;
            return true;
        }
        if (now >= x.deadline) {
            t.overtime = true;
            return true;
        }
        const std::chrono::milliseconds window = x.floor ? std::chrono::seconds(x.floor->second) : t.stall_window;
        // No load on the line before its first kilobyte, nor once it hears nothing for a while.
        const std::chrono::milliseconds quiet_after = quiet_of(window);
        const bool quiet = t.body_bytes < static_cast<std::uint64_t>(kStallBytes) ||
                           (now - t.started >= quiet_after && t.window.within(quiet_after, now) == 0);
        if (quiet != t.quiet) {
            t.quiet = quiet;
            x.net->line.quiet(quiet, now);
        }
        if (now - t.started < window) return false;
        const std::uint64_t own = t.window.within(window, now);
        const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(window).count());
        if (own < static_cast<std::uint64_t>(kLeastBytes) * seconds) return true;
        if (x.floor) return own < static_cast<std::uint64_t>(x.floor->first) * seconds;
        // A crawl: under the floor while the line carries little more than a crawl (a thin line
        // that keeps many transfers each under it is a line, not a crawl), or far below what the
        // line's transfers get on average.
        if (!x.request.may_leave || !t.delivered) return false;
        const auto floor = static_cast<std::uint64_t>(kStallBytes) * seconds;
        const Line& line = x.net->line;
        if ((own < floor && line.received_within(window, now) < kFarLess * floor) || own * kFarLess < line.share_within(window, now)) {
            t.slow = true;
            return true;
        }
        if (own >= floor) return false;
        // Under the floor on a line that carries more: a host that crawls on every connection
        // looks like a thin line's share. What another host gives one of its tries tells them
        // apart: far more, and this one crawls. With no other host to compare, the try leaves once
        // a window to test its file's other address, from its bytes.
        if (const auto fastest = x.net->hosts.fastest_besides(x.asked.host, window, now)) {
            t.slow = own * kFarLess < *fastest * seconds;
            return t.slow;
        }
        t.slow = t.test = x.net->hosts.take_crawl_test(x.asked.host, now);
        return t.slow;
    }

    // Ends the hops that stalled as the library ends one that runs out of time, and those whose
    // sink has the whole body it wanted as ones that ended whole (the server may hold on).
    void cut_stalled() {
        const auto now = clock::now();
        if (now - last_judged < kJudgePace) return;  // the loop turns far more often when bytes flow
        last_judged = now;
        for (std::size_t i = 0; i < running.size();) {
            Exchange* x = running[i];
            const bool whole = x->t->delivered && x->t->sink && x->t->sink->complete();
            if (!whole && !stalled(*x, now)) {
                ++i;
                continue;
            }
            running[i] = running.back();
            running.pop_back();
            curl().multi_remove_handle(multi, x->t->easy);
            x->t->result = whole ? CURLE_OK : CURLE_OPERATION_TIMEDOUT;
            if (auto r = client.end_hop(*x)) finish(x, std::move(*r));
            else launch(x);
        }
    }

    void finish(Exchange* x, Result<Response> r) {
        Done done = std::move(x->done);
        delete x;
        client.release_engine(*this);
        done(std::move(r));
    }

    void loop() {
        std::vector<Exchange*> arrived;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                arrived.swap(incoming);
            }
            const auto now = clock::now();
            for (Exchange* x : arrived) {
                if (x->due > now) waiting.push_back(x);
                else launch(x);
            }
            arrived.clear();
            // Due in the order they were started.
            for (std::size_t i = 0; i < waiting.size();) {
                if (waiting[i]->due > now) {
                    ++i;
                    continue;
                }
                Exchange* x = waiting[i];
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
                launch(x);
            }
            int still = 0;
            if (!running.empty()) curl().multi_perform(multi, &still);
            int left = 0;
            while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                const CURLcode rc = msg->data.result;
                Exchange* x = nullptr;
                curl().easy_getinfo(easy, CURLINFO_PRIVATE, &x);
                curl().multi_remove_handle(multi, easy);
                if (const auto it = std::find(running.begin(), running.end(), x); it != running.end()) {
                    *it = running.back();
                    running.pop_back();
                }
                x->t->result = rc;
                if (auto r = client.end_hop(*x)) finish(x, std::move(*r));
                else launch(x);  // the redirect's next hop
            }
            cut_stalled();
            long wait_ms = 1000;
            for (Exchange* x : waiting)
                wait_ms = std::clamp<long>(
                    std::chrono::ceil<std::chrono::milliseconds>(x->due - clock::now()).count(), 0, wait_ms);
            {
                std::lock_guard lock(mutex);
                if (!incoming.empty()) wait_ms = 0;
            }
            curl().multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        }
        // The client is going away: what has not ended fails.
        std::vector<Exchange*> left;
        {
            std::lock_guard lock(mutex);
            left.swap(incoming);
        }
        left.insert(left.end(), waiting.begin(), waiting.end());
        waiting.clear();
        for (Exchange* x : running) curl().multi_remove_handle(multi, x->t->easy);
        left.insert(left.end(), running.begin(), running.end());
        running.clear();
        for (Exchange* x : left) {
            if (x->t && x->t->easy) {
                curl().slist_free_all(std::exchange(x->list, nullptr));
                curl().easy_cleanup(std::exchange(x->t->easy, nullptr));
            }
            finish(x, std::unexpected(x->error("请求已取消")));
        }
    }
};

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {
    engine_limit_ = std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 1, kMaxEngines);
}

Client::Engine& Client::acquire_engine() {
    std::lock_guard lock(engines_mutex_);
    // A request started from one of the loops (the next file of a batch) stays on that loop:
    // there is nothing to wake, and the loops keep the share they were given.
    const auto self = std::this_thread::get_id();
    for (std::size_t i = 0; i < kMaxEngines && engines_[i]; ++i)
        if (engines_[i]->thread.get_id() == self) {
            ++busy_[i];
            return *engines_[i];
        }
    std::size_t best = kMaxEngines, started = 0;
    for (; started < engine_limit_ && engines_[started]; ++started)
        if (best == kMaxEngines || busy_[started] < busy_[best]) best = started;
    if (best == kMaxEngines || (busy_[best] > 0 && started < engine_limit_)) {
        engines_[started] = std::make_unique<Engine>(*this);
        best = started;
    }
    ++busy_[best];
    return *engines_[best];
}

void Client::release_engine(Engine& engine) {
    std::lock_guard lock(engines_mutex_);
    for (std::size_t i = 0; i < kMaxEngines; ++i)
        if (engines_[i].get() == &engine) --busy_[i];
}

Client::~Client() {
    for (auto& engine : engines_) engine.reset();
}

void Client::start(Request request, BodySink* sink, Done done, std::chrono::milliseconds delay) {
    if (const std::string& missing = curl().missing; !missing.empty()) {
        // Nothing can be sent without the transfer library: the request fails here, at once.
        done(std::unexpected(Error{"无法联网：缺少网络组件（" + host_of(request.url) + "）", ErrorKind::other,
                                   "loading libcurl: " + missing}));
        return;
    }
    auto* x = new Exchange;
    const auto now = Exchange::clock::now();
    x->due = now + std::max(delay, std::chrono::milliseconds(0));
    x->deadline = x->due + (request.timeout.count() > 0 ? request.timeout : std::chrono::milliseconds(try_limit()));
    x->method = request.method;
    x->body = request.body;
    x->headers = request.headers;
    x->logical = request.url;
    x->net = request.network ? request.network : &network();
    x->request = std::move(request);
    x->sink = sink;
    x->done = std::move(done);
    x->engine = &acquire_engine();
    // The request is checked and made ready on its loop, as a later hop or a delayed request is:
    // a caller that starts many (a batch's driver) does not do the work of all the loops.
    x->engine->submit(x);
}

Result<Response> Client::send(const Request& request, BodySink* sink) {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<Response>> answer;
    start(request, sink, [&](Result<Response> r) {
        std::lock_guard lock(mutex);  // notified under the lock: the waiter may return at once
        answer = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

bool scheme_allowed(std::string_view url) {
    const auto scheme = url_scheme(url);
    return scheme && (*scheme == "http" || *scheme == "https");
}

std::optional<Error> Client::begin_hop(Exchange& x) {
    const Request& request = x.request;
    x.host = host_of(x.logical);
    // Where the request asked is read here, on the loop, not by the caller (a batch's driver
    // starting its files).
    if (x.hop == 0) {
        x.first_origin = endpoints::origin_of(x.logical);
        x.asked = place_of(x.logical);
    }
    const std::string bad_scheme = "不支持的地址（只能使用 http 或 https）";
    if (!scheme_allowed(x.logical)) return x.error(bad_scheme, {}, ErrorKind::other);
    // An unreadable endpoint override is the developer's own setting: its words are shown.
    auto actual = endpoints::apply_override(x.logical);
    if (!actual) return x.error(actual.error().message, {}, ErrorKind::other);
    if (!scheme_allowed(*actual)) return x.error(bad_scheme, *actual, ErrorKind::other);
    if (request.secure_only && (!is_secure_url(x.logical) || !is_secure_url(*actual)))
        return x.error("此请求只能使用 https 地址：" + x.host, {}, ErrorKind::other);
    if (x.hop > 0 && (request.auth_first_hop_only || endpoints::origin_of(x.logical) != x.first_origin))
        std::erase_if(x.headers, [](const Header& h) { return iequals_ascii(h.name, "Authorization"); });

    x.actual = std::move(*actual);
    x.proxy = settings_.proxied ? proxy::proxy_for_url(x.actual) : std::optional<std::string>{};
    if (Exchange::clock::now() >= x.deadline) return x.error("等待 " + x.host + " 响应超时", {}, ErrorKind::stalled);

    Transfer& t = x.t.emplace();
    t.sink = x.sink;
    t.net = x.net;
    t.max_body = request.max_body ? std::min(request.max_body, settings_.max_body) : settings_.max_body;
    t.no_body = x.method == "HEAD";
    t.easy = x.engine->take_easy();
    CURL* e = t.easy;
    curl_slist* list = nullptr;
    for (const auto& h : x.headers) list = curl().slist_append(list, (h.name + ": " + h.value).c_str());
    list = curl().slist_append(list, "Expect:");
    x.list = list;

    curl().easy_setopt(e, CURLOPT_URL, x.actual.c_str());
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    curl().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    x.floor = own_floor(request);
    t.stall_window = stall_window();
    t.asked = &x.asked;
    // A body streamed to a sink (a file) arrives in larger reads: fewer calls for the same bytes.
    if (x.sink) curl().easy_setopt(e, CURLOPT_BUFFERSIZE, kSinkBuffer);
    curl().easy_setopt(e, CURLOPT_MAXAGE_CONN, settings_.idle_seconds);
    curl().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, settings_.keepalive_seconds);
    curl().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, settings_.keepalive_seconds);
    curl().easy_setopt(e, CURLOPT_PROXY, x.proxy ? x.proxy->c_str() : "");
    curl().easy_setopt(e, CURLOPT_NOPROXY, "");
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl().easy_setopt(e, CURLOPT_PRIVATE, &x);
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (x.method == "GET") {
        curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (x.method == "HEAD") {
        curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (x.body.empty() && x.method != "POST") {
        curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);  // DELETE and the like: no body, no Content-Type
        curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
    } else {
        if (x.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, x.body.data());
    }
    return std::nullopt;
}

std::optional<Result<Response>> Client::end_hop(Exchange& x) {
    Transfer& t = *x.t;
    const Request& request = x.request;
    const std::string& host = x.host;
    const long os_errno = os_errno_of(t);
    {
        const auto now = Exchange::clock::now();
        // A whole answer, or the head of one whose body was not wanted, shows the host is there (a
        // redirect does not: where it sends the try may be dead). A
        // refused connection or a name that did not resolve (not a proxy's) is remembered of the
        // host that refused; when a redirect sent the try there, of the host that sent it on too.
        HostRecord& hosts = x.net->hosts;
        if ((t.result == CURLE_OK || t.refused) && t.delivered) hosts.answered(x.asked, now);
        if ((t.result == CURLE_COULDNT_CONNECT || t.result == CURLE_COULDNT_RESOLVE_HOST) && !x.proxy) {
            hosts.unreachable(host, now);
            if (x.hop > 0 && host != x.asked.host) hosts.sent_on_to_dead_node(x.asked.host, now);
        }
        x.net->line.end(t.quiet, now);
        hosts.end(x.asked.host, now);
    }
    curl().slist_free_all(std::exchange(x.list, nullptr));
    x.engine->give_back(std::exchange(t.easy, nullptr));
    auto send_error = [&](std::string message, std::string cause = {}, ErrorKind kind = ErrorKind::network) {
        return std::unexpected(x.error(std::move(message), std::move(cause), kind));
    };

    auto failure_text = [&](bool head_arrived) {
        return transfer_failure_text(t.result, os_errno, library_text(t), host, head_arrived);
    };
    const bool stalled = t.result == CURLE_OPERATION_TIMEDOUT;
    if (t.result != CURLE_OK && !t.delivered) {
        if (t.given_up) return send_error(given_up_text(host), {}, ErrorKind::stalled);
        const ErrorKind kind = t.result == CURLE_URL_MALFORMAT ? ErrorKind::other
                               : stalled                       ? ErrorKind::stalled
                                                               : ErrorKind::network;
        return send_error(failure_text(false), library_text(t), kind);
    }

    if (t.follow) {
        if (x.hop >= (request.max_redirects >= 0 ? request.max_redirects : settings_.max_redirects))
            return send_error(host + " 的重定向次数过多");
        std::string next = resolve_location(x.logical, t.head.header("Location").value_or(""));
        if (next.empty()) return send_error(host + " 的重定向地址无效");
        if (!scheme_allowed(next)) return send_error(host + " 重定向到了不支持的地址", next, ErrorKind::other);
        const long s = t.head.status;
        // A 307 or 308 re-sends the body: a secret in it goes no further than the origin it
        // was meant for, and never from https to plain http.
        const bool resends = (s == 307 || s == 308) && !x.body.empty();
        const bool to_plain = is_secure_url(x.logical) && !is_secure_url(next);
        const std::string where = endpoints::origin_of(next).value_or("");
        if (resends && request.secret_body && (to_plain || endpoints::origin_of(next) != endpoints::origin_of(x.logical)))
            return send_error("服务器要求把登录信息转交到另一个网站或不加密的地址，为保护账号已拒绝", where,
                              ErrorKind::refused);
        if (resends && to_plain) return send_error("服务器要求把请求内容转交到不加密的地址，已拒绝", where, ErrorKind::refused);
        if ((s == 303 && x.method != "HEAD") || ((s == 301 || s == 302) && x.method == "POST")) {
            x.method = "GET";
            x.body.clear();
            std::erase_if(x.headers, [](const Header& h) {
                return iequals_ascii(h.name, "Content-Type") || iequals_ascii(h.name, "Content-Length");
            });
        }
        x.logical = std::move(next);
        ++x.hop;
        return std::nullopt;
    }

    Response r = std::move(t.head);
    r.url = x.logical;
    if (!x.sink) r.body = std::move(t.collected);
    if (t.result != CURLE_OK && !t.refused) {
        if (t.too_big) r.body_error = "服务器返回的内容过大（超过 " + size_words(t.max_body) + "），已停止接收：" + host;
        else if (t.sink_failed) r.body_error = "保存下载内容失败：" + x.sink->failure();
        else if (t.given_up) r.body_error = given_up_text(host);
        else if (t.slow) r.body_error = "从 " + host + " 接收数据太慢";
        else r.body_error = failure_text(true);
        r.body_slow = t.slow && !t.too_big && !t.sink_failed;
        r.body_test = r.body_slow && t.test;
        r.body_overtime = t.overtime && !t.too_big && !t.sink_failed;
        r.body_stalled = stalled && !r.body_slow && !r.body_overtime && !t.too_big && !t.sink_failed;
    }
    return std::optional<Result<Response>>(std::move(r));
}

Client& direct_client() {
    static Client* c = new Client(ClientSettings{.proxied = false});  // lives until the process ends
    return *c;
}

Client& proxied_client() {
    static Client* c = new Client(ClientSettings{.proxied = true});
    return *c;
}

}  // namespace quarn::http
