#include "util/request.hpp"

#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "util/candidates.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/jobs.hpp"
#include "util/fetch.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"

namespace quarn {

namespace {

// The clients of the three attempts: the proxied one first when there is a system proxy.
// Without one both clients go the same way.
struct FallbackOrder {
    std::array<http::Client*, 3> clients;
    bool two_ways = false;

    // Whether attempt `n` is worth making after the attempts before it failed: a way on which
    // an attempt stalled (no answer in time), or whose host refused or did not resolve, is not
    // tried again.
    bool worth_trying(int n, const std::array<bool, 3>& stalled) const {
        for (int k = 0; k < n; ++k)
            if (stalled[static_cast<std::size_t>(k)] &&
                (!two_ways || clients[static_cast<std::size_t>(k)] == clients[static_cast<std::size_t>(n)]))
                return false;
        return true;
    }
};

FallbackOrder fallback_order() {
    const bool have_proxy = proxy::detect_system_proxy().has_value();
    http::Client* first = have_proxy ? &http::proxied_client() : &http::direct_client();
    http::Client* second = have_proxy ? &http::direct_client() : &http::proxied_client();
    return {{first, second, first}, have_proxy};
}

constexpr std::chrono::milliseconds kThirdAttemptDelay{300};

struct FallbackAttempts {
    FallbackOrder order;
    http::Request request;
    http::BodySink* sink;
    http::Client::Done done;
    std::array<bool, 3> stalled{};
};

// Whether an attempt that failed leaves its way no better for the next: it stalled, or the host it
// asked refused the connection or did not resolve (or sent it on to a node that did), which asking
// the same way again cannot change. Only what was learnt of the host since the attempt `began`
// counts: an older refusal says nothing of what this attempt met (through a proxy, say).
bool way_is_spent(const Error& e, const http::Request& request, http::clock::time_point began) {
    if (e.kind == ErrorKind::stalled) return true;
    const http::HostRecord& hosts = request.network ? request.network->hosts : http::hosts();
    const http::Trouble t = hosts.host_trouble_since(http::place_of(request.url).host, began);
    return e.kind == ErrorKind::network && (t == http::Trouble::unreachable || t == http::Trouble::sent_on_to_dead_node);
}

void attempt(std::shared_ptr<FallbackAttempts> a, int n, std::chrono::milliseconds delay) {
    http::Client* client = a->order.clients[static_cast<std::size_t>(n)];
    http::Request request = a->request;
    http::BodySink* sink = a->sink;
    const auto began = http::clock::now() + delay;
    client->start(std::move(request), sink, [a = std::move(a), n, began](Result<http::Response> r) mutable {
        if (!r) a->stalled[static_cast<std::size_t>(n)] = way_is_spent(r.error(), a->request, began);
        int next = n + 1;
        while (!r && next < 3 && !a->order.worth_trying(next, a->stalled)) ++next;
        if (r || next == 3) return a->done(std::move(r));
        attempt(std::move(a), next, next == 2 ? kThirdAttemptDelay : std::chrono::milliseconds(0));
    }, delay);
}

}  // namespace

void start_with_fallback(http::Request request, http::BodySink* sink, http::Client::Done done,
                         std::chrono::milliseconds delay) {
    attempt(std::make_shared<FallbackAttempts>(fallback_order(), std::move(request), sink, std::move(done)), 0, delay);
}

Result<http::Response> send_with_fallback(const std::function<http::Request()>& build, http::BodySink* sink) {
    const auto order = fallback_order();
    std::array<bool, 3> stalled{};
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!order.worth_trying(attempt, stalled)) continue;
        if (attempt == 2) std::this_thread::sleep_for(kThirdAttemptDelay);
        http::Request request = build();
        const auto began = http::clock::now();
        auto r = order.clients[static_cast<std::size_t>(attempt)]->send(request, sink);
        if (r) return r;
        stalled[static_cast<std::size_t>(attempt)] = way_is_spent(r.error(), request, began);
        last = std::move(r.error());
    }
    return std::unexpected(std::move(last));
}

Result<http::Response> send_with_fallback(const http::Request& request, http::BodySink* sink) {
    return send_with_fallback([&] { return request; }, sink);
}

namespace {

// What an address's body must be beyond a good answer and its digest: its failure, or nothing
// when the body is taken (the check may keep what it read of it).
using BodyCheck = std::function<std::optional<Error>(const std::string& body, const std::string& candidate)>;

// The document at `url` over its addresses, by the one downloader (util/fetch.hpp): in memory, at
// most `max_body` bytes, each address asked again only while its tries bring more of the body.
Result<std::string> fetch_checked(std::string_view url, DownloadSource source, const std::optional<std::string>& sha1,
                                  const DocumentOptions& options, BodyCheck check) {
    fetching::Want want{.item = {.url = std::string(url), .sha1 = sha1,
                                 .max_size = options.max_body ? std::min(options.max_body, http::kLargeDocument) : http::kLargeDocument},
                        .check = std::move(check),
                        .tries_per_address = 1};
    std::string_view name = url.substr(0, url.find_first_of("?#"));
    want.name = clip_text(name.substr(name.rfind('/') + 1), 60);
    HostHealth own(options.network ? *options.network : http::network());  // without a job, what this fetch learns
    Result<std::string> out = fail("");
    fetching::drive({.job = options.job, .source = source, .hosts = options.job ? &options.job->hosts() : &own}, 1,
                    [&](std::size_t) { return want; },
                    [&](std::size_t, fetching::Outcome r) {
                        if (r) {
                            out = std::move(r->body);
                            return;
                        }
                        // The cause names the host it failed at (the last address tried); what failed
                        // is the caller's to say, once. The whole address goes to the log.
                        Error& last = r.error().error;
                        std::string message = last.message.empty() || r.error().kind == fetching::FailureKind::no_address
                                                  ? "无法访问 " + host_of(url)
                                                  : last.message;
                        out = std::unexpected(Error{std::move(message), last.kind, address_detail(url, last.detail)});
                    });
    return out;
}

}  // namespace

Result<std::string> fetch_text(std::string_view url, DownloadSource source, const std::optional<std::string>& sha1,
                               const DocumentOptions& options) {
    return utf8_lossy(QUARN_TRY(fetch_checked(url, source, sha1, options, {})));
}

Result<json> fetch_json(std::string_view url, const Job& job, const std::optional<std::string>& sha1, std::size_t max_body) {
    return fetch_json(url, job.source(), sha1, {.job = &job, .max_body = max_body});
}

Result<json> fetch_json(std::string_view url, DownloadSource source, const std::optional<std::string>& sha1,
                        const DocumentOptions& options) {
    json doc;
    const auto check = [&](const std::string& body, const std::string& candidate) -> std::optional<Error> {
        const std::string text = utf8_lossy(body);
        // The reader's description is for the log; the page learns that the document was not JSON.
        auto parse_error = [&](std::string_view why) {
            return Error{host_of(candidate) + " 返回的内容" + json_fault_text(why), ErrorKind::other,
                         candidate + " -> " + std::string(why)};
        };
        // The reader would skip a byte-order mark; a document that starts with one is refused.
        if (text.starts_with("\xEF\xBB\xBF"))
            return parse_error("syntax error while parsing value - invalid literal; last read: '<U+FEFF>'");
        auto parsed = parse_json(text);
        if (!parsed) return parse_error(parsed.error().message);
        if (options.shape)
            if (auto wrong = options.shape(*parsed)) {
                wrong->detail = wrong->detail.empty() ? candidate : candidate + " -> " + wrong->detail;
                return wrong;
            }
        doc = std::move(*parsed);
        return std::nullopt;
    };
    QUARN_TRY(fetch_checked(url, source, sha1, options, check));
    return doc;
}

}  // namespace quarn
