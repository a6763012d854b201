#include "util/request.hpp"

#include <thread>

#include "util/candidates.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/proxy.hpp"

namespace quarn {

Result<http::Response> send_with_fallback(const std::function<http::Request()>& build, http::BodySink* sink) {
    const bool have_proxy = proxy::detect_system_proxy().has_value();
    http::Client* first = have_proxy ? &http::proxied_client() : &http::direct_client();
    http::Client* second = have_proxy ? &http::direct_client() : &http::proxied_client();
    http::Client* order[3] = {first, second, first};
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto r = order[attempt]->send(build(), sink);
        if (r) return r;
        last = std::move(r.error());
    }
    return std::unexpected(std::move(last));
}

Result<http::Response> send_with_fallback(const http::Request& request, http::BodySink* sink) {
    return send_with_fallback([&] { return request; }, sink);
}

Result<std::string> fetch_text(std::string_view url, std::string_view source, const std::optional<std::string>& sha1) {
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
            last = Error{"SHA1 校验失败 (" + host_of(candidate) + ")", ErrorKind::other, candidate};
            continue;
        }
        return std::move(*text);
    }
    // The cause names the host it failed at; the address asked for is named when that differs
    // (a mirror failed in its place). The whole address goes to the log.
    const std::string host = host_of(url);
    const std::string frame = last.message.find(host) != std::string::npos ? "请求失败" : "请求失败 " + host;
    return std::unexpected(Error{frame + ": " + last.message, last.kind,
                                 last.detail.empty() ? std::string(url) : std::string(url) + " -> " + last.detail});
}

Result<json> fetch_json(std::string_view url, std::string_view source, const std::optional<std::string>& sha1) {
    const std::string text = QUARN_TRY(fetch_text(url, source, sha1));
    // The reader's description is for the log; the page learns that the document was not JSON.
    auto parse_error = [&](std::string_view why) {
        return std::unexpected(Error{"解析 JSON 失败 " + host_of(url) + ": 返回的内容" + json_fault_text(why),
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
