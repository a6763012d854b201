#include "util/request.hpp"

#include <array>
#include <memory>
#include <thread>

#include "util/candidates.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/proxy.hpp"

namespace quarn {

namespace {

// The clients of the three attempts: the proxied one first when there is a system proxy.
std::array<http::Client*, 3> fallback_order() {
    const bool have_proxy = proxy::detect_system_proxy().has_value();
    http::Client* first = have_proxy ? &http::proxied_client() : &http::direct_client();
    http::Client* second = have_proxy ? &http::direct_client() : &http::proxied_client();
    return {first, second, first};
}

constexpr std::chrono::milliseconds kThirdAttemptDelay{300};

struct FallbackAttempts {
    std::array<http::Client*, 3> order;
    http::Request request;
    http::BodySink* sink;
    http::Client::Done done;
};

void attempt(std::shared_ptr<FallbackAttempts> a, int n, std::chrono::milliseconds delay) {
    http::Client* client = a->order[static_cast<std::size_t>(n)];
    http::Request request = a->request;
    http::BodySink* sink = a->sink;
    client->start(std::move(request), sink, [a = std::move(a), n](Result<http::Response> r) mutable {
        if (r || n == 2) return a->done(std::move(r));
        attempt(std::move(a), n + 1, n == 1 ? kThirdAttemptDelay : std::chrono::milliseconds(0));
    }, delay);
}

}  // namespace

void start_with_fallback(http::Request request, http::BodySink* sink, http::Client::Done done,
                         std::chrono::milliseconds delay) {
    attempt(std::make_shared<FallbackAttempts>(fallback_order(), std::move(request), sink, std::move(done)), 0, delay);
}

Result<http::Response> send_with_fallback(const std::function<http::Request()>& build, http::BodySink* sink) {
    const auto order = fallback_order();
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 2) std::this_thread::sleep_for(kThirdAttemptDelay);
        auto r = order[attempt]->send(build(), sink);
        if (r) return r;
        last = std::move(r.error());
    }
    return std::unexpected(std::move(last));
}

Result<http::Response> send_with_fallback(const http::Request& request, http::BodySink* sink) {
    return send_with_fallback([&] { return request; }, sink);
}

Result<std::string> fetch_text(std::string_view url, DownloadSource source, const std::optional<std::string>& sha1) {
    Error last;
    for (const auto& candidate : candidate_urls(url, source)) {
        auto r = send_with_fallback(http::Request::get(candidate));
        if (!r) {
            last = std::move(r.error());
            continue;
        }
        if (r->error_status()) {
            last = r->status_error();
            continue;
        }
        auto text = r->text();
        if (!text) {
            last = std::move(text.error());
            continue;
        }
        if (sha1 && !hex_digest_equal(*sha1, sha1_hex(r->body))) {
            last = Error{digest_mismatch_text("SHA-1", host_of(candidate)), ErrorKind::other, candidate};
            continue;
        }
        return std::move(*text);
    }
    // The cause names the host it failed at (the last address tried); what failed is the
    // caller's to say, once. The whole address goes to the log.
    std::string message = last.message.empty() ? "无法访问 " + host_of(url) : last.message;
    return std::unexpected(Error{std::move(message), last.kind,
                                 last.detail.empty() ? std::string(url) : std::string(url) + " -> " + last.detail});
}

Result<json> fetch_json(std::string_view url, DownloadSource source, const std::optional<std::string>& sha1) {
    const std::string text = QUARN_TRY(fetch_text(url, source, sha1));
    // The reader's description is for the log; the page learns that the document was not JSON.
    auto parse_error = [&](std::string_view why) {
        return std::unexpected(Error{host_of(url) + " 返回的内容" + json_fault_text(why),
                                     ErrorKind::other, std::string(url) + " -> " + std::string(why)});
    };
    // The reader would skip a byte-order mark; a document that starts with one is refused.
    if (text.starts_with("\xEF\xBB\xBF"))
        return parse_error("syntax error while parsing value - invalid literal; last read: '<U+FEFF>'");
    auto doc = parse_json(text);
    if (!doc) return parse_error(doc.error().message);
    return doc;
}

}  // namespace quarn
