#pragma once
// The system proxy and the proxied client's per-address rule.
//
// The proxy comes from the environment variables HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy, ALL_PROXY and all_proxy, in that order (this system has no per-user Internet
// Settings store to read first). A candidate whose port accepts no TCP connection within
// 180 ms is passed over. The decision, a proxy or none, is kept for 3 seconds.

#include <optional>
#include <string>
#include <string_view>

namespace quarn::proxy {

// "host:port" becomes "http://host:port"; a per-protocol list ("http=a:1;https=b:2") gives
// its https entry, else its http entry, else nothing; blank text gives nothing.
std::optional<std::string> normalize_proxy(std::string_view text);

// Which hosts besides loopback are reached without the proxy is the game module's knowledge
// (its mirrors and skin site, game/sources.hpp); `lib::connect_modules` hands its rule in at
// start-up. The rule is asked with the host in small letters.
using DirectRule = bool (*)(std::string_view host);

// Sets the rule every later request follows (may be called again; the last rule holds).
void set_direct_rule(DirectRule rule);

// Hosts that never go through the proxy: loopback names and those of the rule. Letter case is
// ignored; an IPv6 host may carry its brackets.
bool is_direct_host(std::string_view host);

// True when a TCP connection to the proxy's host and port (the scheme's port when none is
// written: 80 for http, 443 for https, else 7890) opens within 180 ms.
bool proxy_reachable(std::string_view proxy_url);

// The current decision, cached for 3 seconds (the lock is never held while probing).
std::optional<std::string> detect_system_proxy();

// The proxied client's rule for one address: none for a direct host, else the system proxy.
std::optional<std::string> proxy_for_url(std::string_view url);

// Forgets the cached decision (tests change the environment between cases).
void clear_proxy_cache();

}  // namespace quarn::proxy
