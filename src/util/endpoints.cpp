#include "util/endpoints.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::endpoints {

std::optional<std::string> origin_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string scheme = ascii_lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    std::string host(authority);
    std::string port;
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    std::string out = scheme + "://" + ascii_lower(host);
    if (!port.empty()) out += ":" + port;
    return out;
}

namespace {

struct Overrides {
    std::string source;  // the variable's value these were read for
    std::map<std::string, std::string> map;
    std::optional<Error> error;
};

Overrides load(const std::string& file) {
    Overrides o;
    o.source = file;
    auto text = read_file(file);
    if (!text) {
        o.error = Error{"QUARN_ENDPOINTS 无法读取: " + text.error().message};
        return o;
    }
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) {
        o.error = Error{"QUARN_ENDPOINTS 不是有效的 JSON 对象: " + file};
        return o;
    }
    for (const auto& [key, value] : parsed->items()) {
        auto origin = origin_of(key);
        if (!value.is_string() || !origin) {
            o.error = Error{"QUARN_ENDPOINTS 中的条目无效: " + key};
            return o;
        }
        std::string base = value.get<std::string>();
        while (!base.empty() && base.back() == '/') base.pop_back();
        o.map[*origin] = base;
    }
    return o;
}

}  // namespace

Result<std::string> apply_override(std::string_view url) {
    const char* var = std::getenv("QUARN_ENDPOINTS");
    if (!var || !*var) return std::string(url);

    static std::mutex mutex;
    static Overrides cached;
    std::unique_lock lock(mutex);
    if (cached.source != var) cached = load(var);
    if (cached.error) return std::unexpected(*cached.error);
    if (cached.map.empty()) return std::string(url);
    auto origin = origin_of(url);
    if (!origin) return std::string(url);
    const auto it = cached.map.find(*origin);
    if (it == cached.map.end()) return std::string(url);
    // The rest of the address starts where its authority ends.
    const auto sep = url.find("://");
    const auto rest_at = url.find_first_of("/?#", sep + 3);
    return it->second + std::string(rest_at == std::string_view::npos ? std::string_view() : url.substr(rest_at));
}

}  // namespace quarn::endpoints
