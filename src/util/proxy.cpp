/*
 * Picks a proxy for outgoing requests from the process environment. `normalize_proxy` turns one
 * proxy setting into a single URL with a scheme. `detect_system_proxy` gathers the distinct
 * settings from the proxy variables, keeps the first one whose host accepts a TCP connection
 * within a short wait, and caches that choice (or the lack of one) for three seconds behind a
 * mutex. `proxy_for_url` skips the proxy for loopback hosts and for any host that the rule given
 * to `set_direct_rule` accepts.
 */
#include "util/proxy.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn::proxy {

std::optional<std::string> normalize_proxy(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::string value(t);
    if (t.find('=') != std::string_view::npos) {
        std::optional<std::string> http, https;
        for (auto part : split(t, ';')) {
            part = trim(part);
            const auto eq = part.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = ascii_lower(trim(part.substr(0, eq)));
            const std::string_view v = trim(part.substr(eq + 1));
            if (v.empty()) continue;
            if (key == "https") https = std::string(v);
            else if (key == "http") http = std::string(v);
        }
        if (https) value = *https;
        else if (http) value = *http;
        else return std::nullopt;
    }
    if (value.find("://") != std::string::npos) return value;
    return "http://" + value;
}

namespace {

// Stored with release and loaded with acquire, so a rule set on one thread is seen by any thread
// that later reads it.
std::atomic<DirectRule> g_direct_rule{nullptr};

}  // namespace

void set_direct_rule(DirectRule rule) { g_direct_rule.store(rule, std::memory_order_release); }

bool is_direct_host(std::string_view raw) {
    const std::string host = ascii_lower(raw);
    // Loopback names always go direct, even when no rule has been set.
    if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return true;
    const DirectRule rule = g_direct_rule.load(std::memory_order_acquire);
    return rule && rule(host);
}

bool proxy_reachable(std::string_view proxy_url) {
    const auto parts = split_url(proxy_url);
    if (!parts) return false;
    const std::string host = parts->host_name();
    std::string port = parts->port;
    // Default port by scheme: 80 for http, 443 for https, and 7890 otherwise. A port holding any
    // character other than a digit refuses the proxy.
    if (port.empty()) port = parts->scheme == "http" ? "80" : parts->scheme == "https" ? "443" : "7890";
    for (char c : port)
        if (c < '0' || c > '9') return false;

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
    bool ok = false;
    for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
        // Non-blocking, so `connect` returns at once; `poll` then waits at most 180 ms per
        // address, and the first address that connects ends the loop.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 180) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                // A socket that became writable may still have failed to connect; `SO_ERROR` tells
                // whether the connection was made.
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return ok;
}

namespace {
std::mutex cache_mutex;
struct Cached {
    std::chrono::steady_clock::time_point at;
    std::optional<std::string> decision;
};
std::optional<Cached> cache;
}  // namespace

void clear_proxy_cache() {
    std::lock_guard lock(cache_mutex);
    cache.reset();
}

std::optional<std::string> detect_system_proxy() {
    {
        std::lock_guard lock(cache_mutex);
        // A decision less than three seconds old is returned without probing. The lock is released
        // before probing, so other callers are not held up during the connects.
        if (cache && std::chrono::steady_clock::now() - cache->at < std::chrono::seconds(3)) return cache->decision;
    }
    std::vector<std::string> candidates;
    // Order of preference: HTTPS before HTTP before ALL. A value that normalizes to one already
    // gathered is tried only once.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        const std::string_view value(v);
        if (!is_valid_utf8(value)) continue;
        auto p = normalize_proxy(value);
        if (!p) continue;
        bool seen = false;
        for (const auto& c : candidates) seen = seen || c == *p;
        if (!seen) candidates.push_back(std::move(*p));
    }
    std::optional<std::string> decision;
    for (const auto& c : candidates) {
        if (proxy_reachable(c)) {
            decision = c;
            break;
        }
    }
    std::lock_guard lock(cache_mutex);
    // Two callers may probe at the same time; whichever finishes last stores its result.
    cache = Cached{std::chrono::steady_clock::now(), decision};
    return decision;
}

std::optional<std::string> proxy_for_url(std::string_view url) {
    // A URL that cannot be split falls through to the system proxy.
    if (const auto parts = split_url(url); parts && is_direct_host(parts->host_name())) return std::nullopt;
    return detect_system_proxy();
}

}  // namespace quarn::proxy
