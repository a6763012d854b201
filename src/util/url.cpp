#include "util/url.hpp"

#include <boost/url/parse.hpp>

#include "util/text.hpp"

namespace quarn {

std::string UrlParts::host_name() const {
    std::string_view h = host;
    if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
    return ascii_lower(h);
}

std::string UrlParts::authority() const { return port.empty() ? host : host + ":" + port; }

std::string UrlParts::origin() const {
    const bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    std::string out = scheme + "://" + ascii_lower(host);
    if (!port.empty() && !default_port) out += ":" + port;
    return out;
}

std::string_view written_authority(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

std::optional<std::string> url_scheme(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    // "scheme:" alone is an absolute address with an empty path.
    auto head = boost::urls::parse_absolute_uri(url.substr(0, sep + 1));
    if (!head) return std::nullopt;
    return ascii_lower(head->scheme());
}

namespace {

// The parts of "scheme://authority" alone, or nothing when it is no such thing.
std::optional<UrlParts> split_head(std::string_view head_text) {
    auto head = boost::urls::parse_absolute_uri(head_text);
    // Boost.URL 1.81 reads "host:x" as the authority "host:" and the path "x": an authority
    // that is not one leaves a path behind.
    if (!head || !head->has_authority() || !head->encoded_path().empty() || head->encoded_host().empty())
        return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(head->scheme());
    parts.host = std::string(head->encoded_host());
    parts.port = std::string(head->port());
    return parts;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const auto rest_at = std::min(url.find_first_of("/?#", sep + 3), url.size());
    // The addresses a thread reads one after the other mostly share their head (a batch's files on
    // one host): its parts are read again only when it changes.
    thread_local std::string last_head;
    thread_local std::optional<UrlParts> last_parts;
    const std::string_view head = url.substr(0, rest_at);
    if (head != last_head || last_head.empty()) {
        last_parts = split_head(head);
        last_head.assign(head);
    }
    if (!last_parts) return std::nullopt;
    UrlParts parts = *last_parts;
    parts.rest = url.substr(rest_at);
    return parts;
}

}  // namespace quarn
