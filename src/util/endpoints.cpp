/*
 * Rewrites a request's address through a map from origins to replacement bases, read from the JSON
 * file that QUARN_ENDPOINTS names. `apply_override` reads the variable on every call and reloads
 * the file only when the variable's text changes. The parsed map, or the error from loading it, is
 * cached under a mutex and shared by all threads. A file that failed to load fails every call
 * until the variable changes.
 */
#include "util/endpoints.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/url.hpp"

namespace quarn::endpoints {

std::optional<std::string> origin_of(std::string_view url) {
    const auto parts = split_url(url);
    if (!parts) return std::nullopt;
    return parts->origin();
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
    // One bad entry makes the whole file fail, because the cached error is checked before the map
    // is used.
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
    const auto parts = split_url(url);
    if (!parts) return std::string(url);
    const auto it = cached.map.find(parts->origin());
    if (it == cached.map.end()) return std::string(url);
    return it->second + std::string(parts->rest);
}

}  // namespace quarn::endpoints
