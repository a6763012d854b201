/*
 * Tracks the load on the shared download line and what has been learnt of each host, so the HTTP
 * clients can judge stalls, slowness and room for more transfers. Line counts running and quiet
 * transfers and, through flush before every change, spreads presence, busy time and loaded time
 * over sliding windows. HostRecord keeps per-host and per-service records of bytes, answers,
 * stalls and refusals, and measures a host's silence in line-busy time rather than wall time. Both
 * live in one Network that is never destroyed; changes and queries lock the owning object's mutex,
 * and callers pass the current time.
 */
#include "util/line.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>

#include "util/failure.hpp"

namespace quarn::http {

// Only a positive whole number of seconds with nothing after it counts; unset, zero, negative,
// trailing text or overflow give `most`, and a larger value is capped at `most`. With `most` of
// 60: "30" gives 30s, "90" gives 60s, "30s" gives 60s.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds most) {
    if (const char* v = std::getenv(name)) {
        const std::string_view text(v);
        long seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size() && seconds > 0)
            return std::min(most, std::chrono::seconds(seconds));
    }
    return most;
}

std::chrono::seconds stall_window() { return seconds_from_env("QUARN_STALL_SECONDS", std::chrono::seconds(kStallSeconds)); }

std::chrono::seconds try_limit() { return seconds_from_env("QUARN_TRY_SECONDS", kTryLimit); }

std::chrono::seconds host_memory() { return seconds_from_env("QUARN_HOST_MEMORY_SECONDS", kHostMemory); }

// A third of the window, never under one second: 9s gives 3s, 2s gives 1s rather than 666ms.
std::chrono::milliseconds gap_of(std::chrono::milliseconds window) {
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(1), window / 3);
}

// The gap, but at most two seconds: a 9s window gives 2s, a 3s window gives 1s.
std::chrono::milliseconds quiet_of(std::chrono::milliseconds window) {
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(2), gap_of(window));
}

// ---------------------------------------------------------------------------------------------
// The line

std::size_t Line::loaded() const { return running_ - std::min(running_, quiet_); }

// Credits the stretch since the last change with the counts that held through it, so it must run
// before any counter changes. Times at or before `changed_` are skipped, so a repeated or earlier
// time adds nothing.
void Line::flush(clock::time_point now) {
    if (now <= changed_) return;
    presence_.spread(loaded(), changed_, now);
    if (running_ > 0) busy_ += now - changed_;
    if (loaded() > 0) loaded_time_.spread(1, changed_, now);
    changed_ = now;
}

// A new transfer starts quiet and so is not load until a later quiet(false).
void Line::begin(clock::time_point now) {
    std::lock_guard lock(mutex_);
    flush(now);
    ++running_;
    ++quiet_;  // no load before its first kilobyte
}

// `was_quiet` must tell whether the transfer was still counted quiet, or the wrong counter is
// lowered; the zero checks keep an unmatched end from wrapping.
void Line::end(bool was_quiet, clock::time_point now) {
    std::lock_guard lock(mutex_);
    flush(now);
    if (running_ > 0) --running_;
    if (was_quiet && quiet_ > 0) --quiet_;
}

void Line::quiet(bool now_quiet, clock::time_point now) {
    std::lock_guard lock(mutex_);
    flush(now);
    if (now_quiet) ++quiet_;
    else if (quiet_ > 0) --quiet_;
}

void Line::received(std::uint64_t bytes, clock::time_point now) {
    std::lock_guard lock(mutex_);
    bytes_.add(bytes, now);
}

std::uint64_t Line::received_within(std::chrono::milliseconds window, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return bytes_.within(window, now);
}

// The bytes one loaded transfer got on average. Presence is in transfer-microseconds: over a 10s
// window (span 1e7) with three transfers loaded throughout, presence is 3e7, so 3 MB received
// gives a 1 MB share.
std::uint64_t Line::share_within(std::chrono::milliseconds window, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t bytes = bytes_.within(window, now);
    // The transfers that were load over the window, in transfer-microseconds: what is spread, and
    // the stretch since the last change.
    const auto tail = std::chrono::duration_cast<std::chrono::microseconds>(now - std::max(changed_, now - window)).count();
    const double presence = static_cast<double>(presence_.within(window, now)) +
                            static_cast<double>(loaded()) * static_cast<double>(std::max<std::int64_t>(0, tail));
    const double span = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(window).count());
    if (presence <= span) return bytes;  // one transfer or fewer on average
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * span / presence);
}

// Closed busy time plus the open stretch when a transfer is running now.
clock::duration Line::busy(clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return busy_ + (running_ > 0 && now > changed_ ? now - changed_ : clock::duration{});
}

// Whether one more transfer would still get at least `floor` bytes per second. With no load, or
// under one second of load in the last minute, there is room at once.
bool Line::room(long floor, std::chrono::milliseconds gap, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const std::size_t active = loaded();
    if (active == 0) return true;
    // Time with a transfer that is load in flight, in microseconds: what is spread, and the stretch
    // since the last change.
    const auto loaded_within = [&](std::chrono::milliseconds span) {
        const auto tail = std::chrono::duration_cast<std::chrono::microseconds>(now - std::max(changed_, now - span)).count();
        return static_cast<double>(loaded_time_.within(span, now)) + static_cast<double>(std::max<std::int64_t>(0, tail));
    };
    if (loaded_within(std::chrono::minutes(1)) < 1e6) return true;
    // The rate counts only time with load in the gap, at least 0.25s, shared among the active
    // transfers plus the new one: 6 MB over 3 loaded seconds with one active gives 2 MB/s / 2 = 1
    // MB/s.
    const double seconds = std::max(loaded_within(gap), 250e3) / 1e6;
    return static_cast<double>(bytes_.within(gap, now)) / seconds / static_cast<double>(active + 1) >= static_cast<double>(floor);
}

Network& network() {
    static Network* n = new Network;  // lives until the process ends: the clients' loops use it to the last
    return *n;
}

Line& line() { return network().line; }

HostRecord& hosts() { return network().hosts; }

// ---------------------------------------------------------------------------------------------
// The hosts

namespace {

// Set by set_service_rule; while null, every place has an empty service.
std::atomic<ServiceRule> g_service_rule{nullptr};

}  // namespace

void set_service_rule(ServiceRule rule) { g_service_rule.store(rule, std::memory_order_release); }

Place place_of(std::string_view url) {
    Place place{host_of(url), {}};
    // The acquire load pairs with the release store in set_service_rule.
    if (const ServiceRule rule = g_service_rule.load(std::memory_order_acquire)) place.service = rule(url);
    return place;
}

// A new record starts `last_ended` and `counted` at `now`, so its memory and presence count from
// when it was first named, not from the clock's epoch. Caller holds the lock.
HostRecord::Host& HostRecord::entry(std::string_view host, clock::time_point now) {
    auto it = hosts_.find(host);
    if (it == hosts_.end()) {
        it = hosts_.emplace(std::string(host), Host{}).first;
        it->second.last_ended = now;
        it->second.counted = now;
    }
    return it->second;
}

void HostRecord::count_presence(Host& h, clock::time_point now) {
    if (now <= h.counted) return;
    h.presence.spread(h.running, h.counted, now);
    h.counted = now;
}

// Line-busy time since the host's last try ended, counted only for a suspect host with nothing
// running, and capped at the stall window.
clock::duration HostRecord::after_last_try(const Host& h, clock::time_point now) const {
    if (h.running > 0 || !h.suspect) return {};
    const clock::duration busy_since = line_.busy(now) - h.line_busy_at_end;
    return std::min<clock::duration>(busy_since, stall_window());
}

// The host has shown it is there: suspicion, waited time and its own hold are cleared, and so are
// service holds taken on the host's account; the busy baseline restarts.
void HostRecord::alive(Host& h, clock::time_point now) {
    h.there = now;
    h.suspect = false;
    h.waited = {};
    h.line_busy_at_begin = line_.busy(now);
    h.held = {};
    for (auto& [name, s] : h.services)
        if (s.held.of_host) s.held = {};
}

// Also clears the service's own hold and marks the service there.
void HostRecord::alive(Host& h, Service& s, clock::time_point now) {
    alive(h, now);
    s.held = {};
    s.there = now;
}

// Further tries only add to `running`; the first starts the silence clock from line-busy time.
void HostRecord::begin(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    count_presence(h, now);
    if (h.running > 0) {
        ++h.running;
        return;
    }
    // What it counted is forgotten with what was learnt of it: asked again long after its last
    // try, it starts afresh.
    if (now - h.last_ended >= host_memory()) {
        h.suspect = false;
        h.waited = {};
    }
    // Line-busy time between tries adds to the silence of a suspect host.
    h.waited += after_last_try(h, now);
    h.running = 1;
    h.since = now;
    h.line_busy_at_begin = line_.busy(now);
}

// Only the end of the last try adds the line-busy time the try spanned to `waited`; an end with
// nothing running is ignored.
void HostRecord::end(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    count_presence(h, now);
    if (h.running == 0 || --h.running > 0) return;
    h.line_busy_at_end = line_.busy(now);
    h.waited += h.line_busy_at_end - h.line_busy_at_begin;
    h.last_ended = now;
}

void HostRecord::received(const Place& place, std::uint64_t bytes, std::chrono::milliseconds window, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    Service& s = h.services[place.service];
    h.heard = now;
    h.body.add(bytes, now);
    s.body.add(bytes, now);
    // The host is there by what any of its services sends; a service only by what it sends itself
    // (a mirror's assets that arrive say nothing of its crawling libraries).
    const auto enough = static_cast<std::uint64_t>(kStallBytes);
    // Both thresholds are kStallBytes within the window.
    if (s.body.within(window, now) >= enough) alive(h, s, now);
    else if (h.body.within(window, now) >= enough) alive(h, now);
}

void HostRecord::answered(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    h.heard = now;
    // An answer proves both the host and that service alive at once.
    alive(h, h.services[place.service], now);
}

void HostRecord::stalled(const Place& place, clock::time_point now, clock::time_point heard) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    Held& held = h.services[place.service].held;
    // What the service was held to on its own stays its own.
    const bool of_host = h.suspect && h.there < heard && (held.now(now) == Trouble::none || held.of_host);
    h.suspect = true;
    held = {Trouble::stalled, now, of_host};
}

void HostRecord::slow(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A crawl holds only the service and leaves the host unsuspected.
    entry(place.host, now).services[place.service].held = {Trouble::slow, now};
}

// A refusal is learnt at once, where a stall or a crawl takes a window to show: the host is tested
// again only a window after it refused.
void HostRecord::unreachable(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    h.held = {Trouble::unreachable, now};
    h.probed = now;
}

// Held like a refusal, with its own trouble, and probed again only a stall window later.
void HostRecord::sent_on_to_dead_node(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    h.held = {Trouble::sent_on_to_dead_node, now};
    h.probed = now;
}

Trouble HostRecord::host_trouble_since(std::string_view host, clock::time_point since) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    // The recorded trouble, without asking whether the hold has lapsed.
    if (it == hosts_.end() || it->second.held.learnt < since) return Trouble::none;
    return it->second.held.trouble;
}

Trouble HostRecord::trouble(const Place& place, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return Trouble::none;
    // The host's hold comes before the service's.
    if (const Trouble t = it->second.held.now(now); t != Trouble::none) return t;
    const auto s = it->second.services.find(place.service);
    return s == it->second.services.end() ? Trouble::none : s->second.held.now(now);
}

// During a try: waited time plus line-busy time since it began; between tries: waited plus
// after_last_try; nothing once the host is forgotten.
clock::duration HostRecord::silence(std::string_view host, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    if (it == hosts_.end()) return {};
    const Host& h = it->second;
    if (h.running > 0) return h.waited + (line_.busy(now) - h.line_busy_at_begin);
    if (now - h.last_ended >= host_memory()) return {};
    return h.waited + after_last_try(h, now);
}

bool HostRecord::quiet(std::string_view host, std::chrono::milliseconds gap, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    // True only while tries run and nothing was heard, or none started, within the gap.
    return it != hosts_.end() && it->second.running > 0 && now - std::max(it->second.since, it->second.heard) >= gap;
}

bool HostRecord::held_or_quiet(const Place& place, std::chrono::milliseconds gap, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return false;
    const Host& h = it->second;
    if (h.held.now(now) != Trouble::none) return true;
    if (const auto s = h.services.find(place.service); s != h.services.end() && s->second.held.now(now) != Trouble::none)
        return true;
    return h.running > 0 && now - std::max(h.since, h.heard) >= gap;
}

// The clock's epoch when the service was never there.
clock::time_point HostRecord::last_there(const Place& place) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return {};
    const auto s = it->second.services.find(place.service);
    return s == it->second.services.end() ? clock::time_point{} : s->second.there;
}

// Grants one probe per stall window for the current hold; an unprobed hold gets its first at once.
// Nothing held, nothing granted.
bool HostRecord::take_probe(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return false;
    Host& h = it->second;
    const auto s = h.services.find(place.service);
    // The host's own trouble is tested first: the service cannot show it is there without it.
    clock::time_point* probed = h.held.now(now) != Trouble::none ? &h.probed
                                : s != h.services.end() && s->second.held.now(now) != Trouble::none ? &s->second.probed
                                                                                                     : nullptr;
    if (!probed || (*probed != clock::time_point{} && now - *probed < stall_window())) return false;
    *probed = now;
    return true;
}

bool HostRecord::there_since(std::string_view host, clock::time_point since) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    return it != hosts_.end() && it->second.there >= since;
}

// Fastest rate, in bytes per second of in-flight time (at least 0.25s), among other hosts that
// sent at least kStallBytes in the window: 1 MB over 2e6 µs is 500000. No value when none qualify.
std::optional<std::uint64_t> HostRecord::fastest_besides(std::string_view host, std::chrono::milliseconds window,
                                                         clock::time_point now) const {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> fastest;
    for (const auto& [name, h] : hosts_) {
        if (name == host) continue;
        const std::uint64_t body = h.body.within(window, now);
        if (body < static_cast<std::uint64_t>(kStallBytes)) continue;
        // Microseconds of its tries in flight: what is counted, and the stretch since.
        const auto tail = std::chrono::duration_cast<std::chrono::microseconds>(now - std::max(h.counted, now - window)).count();
        const double present = static_cast<double>(h.presence.within(window, now)) +
                               static_cast<double>(h.running) * static_cast<double>(std::max<std::int64_t>(0, tail));
        const auto rate = static_cast<std::uint64_t>(static_cast<double>(body) * 1e6 / std::max(present, 250e3));
        fastest = std::max(fastest.value_or(0), rate);
    }
    return fastest;
}

// One crawl test per host per stall window; the first is granted at once and creates the record.
bool HostRecord::take_crawl_test(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    if (h.crawl_tested != clock::time_point{} && now - h.crawl_tested < stall_window()) return false;
    h.crawl_tested = now;
    return true;
}

// Every host starts afresh, as if never asked.
void HostRecord::forget() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

}  // namespace quarn::http
