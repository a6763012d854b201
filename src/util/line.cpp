#include "util/line.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "util/failure.hpp"
#include "util/url.hpp"

namespace quarn::http {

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

std::chrono::milliseconds gap_of(std::chrono::milliseconds window) {
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(1), window / 3);
}

// ---------------------------------------------------------------------------------------------
// The line

void Line::flush(clock::time_point now) {
    if (now <= changed_) return;
    presence_.spread(running_, changed_, now);
    if (running_ > 0) {
        busy_ += now - changed_;
        busy_time_.spread(1, changed_, now);
    }
    changed_ = now;
}

void Line::begin(clock::time_point now) {
    std::lock_guard lock(mutex_);
    flush(now);
    ++running_;
}

void Line::end(bool was_quiet, clock::time_point now) {
    std::lock_guard lock(mutex_);
    flush(now);
    if (running_ > 0) --running_;
    if (was_quiet && quiet_ > 0) --quiet_;
}

void Line::quiet(bool now_quiet) {
    std::lock_guard lock(mutex_);
    if (now_quiet) ++quiet_;
    else if (quiet_ > 0) --quiet_;
}

void Line::received(std::uint64_t bytes, clock::time_point now) {
    std::lock_guard lock(mutex_);
    bytes_.add(bytes, now);
}

std::uint64_t Line::share_within(std::chrono::milliseconds window, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t bytes = bytes_.within(window, now);
    // The transfers in flight over the window, in transfer-microseconds: what is spread, and the
    // stretch since the last change.
    const auto tail = std::chrono::duration_cast<std::chrono::microseconds>(now - std::max(changed_, now - window)).count();
    const double presence = static_cast<double>(presence_.within(window, now)) +
                            static_cast<double>(running_) * static_cast<double>(std::max<std::int64_t>(0, tail));
    const double span = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(window).count());
    if (presence <= span) return bytes;  // one transfer or fewer on average
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * span / presence);
}

clock::duration Line::busy(clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return busy_ + (running_ > 0 && now > changed_ ? now - changed_ : clock::duration{});
}

bool Line::room(long floor, std::chrono::milliseconds gap, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const std::size_t active = running_ - std::min(running_, quiet_);
    if (active == 0) return true;
    // Busy time, in microseconds: what is spread, and the stretch since the last change.
    const auto busy_within = [&](std::chrono::milliseconds span) {
        const auto tail = running_ > 0 ? std::chrono::duration_cast<std::chrono::microseconds>(now - std::max(changed_, now - span)).count() : 0;
        return static_cast<double>(busy_time_.within(span, now)) + static_cast<double>(std::max<std::int64_t>(0, tail));
    };
    if (busy_within(std::chrono::minutes(1)) < 1e6) return true;
    const double seconds = std::max(busy_within(gap), 250e3) / 1e6;
    return static_cast<double>(bytes_.within(gap, now)) / seconds / static_cast<double>(active + 1) >= static_cast<double>(floor);
}

Line& line() {
    static Line* l = new Line;  // lives until the process ends: the clients' loops use it to the last
    return *l;
}

// ---------------------------------------------------------------------------------------------
// The hosts

Place place_of(std::string_view url) {
    Place place{host_of(url), {}};
    if (const auto parts = split_url(url)) {
        std::string_view path = parts->rest.substr(0, parts->rest.find_first_of("?#"));
        if (path.starts_with('/')) path.remove_prefix(1);
        place.service = std::string(path.substr(0, path.find('/')));
    }
    return place;
}

bool HostRecord::Held::learn(Trouble t, clock::time_point at) {
    const bool news = now(at) != t;
    trouble = t;
    learnt = at;
    return news;
}

clock::duration HostRecord::Host::own_busy(clock::time_point now) const {
    return busy + (running > 0 && now > changed ? now - changed : clock::duration{});
}

HostRecord::Host& HostRecord::entry(std::string_view host, clock::time_point now) {
    auto it = hosts_.find(host);
    if (it == hosts_.end()) {
        it = hosts_.emplace(std::string(host), Host{}).first;
        it->second.changed = now;
    }
    return it->second;
}

void HostRecord::alive(Host& h, clock::time_point now) {
    h.suspect = false;
    h.busy_when_alive = h.own_busy(now);
    h.held = {};
}

void HostRecord::alive(Host& h, Service& s, clock::time_point now) {
    alive(h, now);
    s.held = {};
    s.there = now;
}

void HostRecord::begin(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    h.busy = h.own_busy(now);
    h.changed = std::max(h.changed, now);
    ++h.running;
}

void HostRecord::end(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host, now);
    h.busy = h.own_busy(now);
    h.changed = std::max(h.changed, now);
    if (h.running > 0) --h.running;
}

void HostRecord::received(const Place& place, std::uint64_t bytes, std::chrono::milliseconds window, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    Service& s = h.services[place.service];
    h.body.add(bytes, now);
    s.body.add(bytes, now);
    // The host is there by what any of its services sends; a service only by what it sends itself
    // (a mirror's assets that arrive say nothing of its crawling libraries).
    const auto enough = static_cast<std::uint64_t>(kStallBytes);
    if (s.body.within(window, now) >= enough) alive(h, s, now);
    else if (h.body.within(window, now) >= enough) alive(h, now);
}

void HostRecord::answered(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    alive(h, h.services[place.service], now);
}

bool HostRecord::stalled(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    Host& h = entry(place.host, now);
    if (!h.suspect) {
        h.silence_when_suspect = h.own_busy(now) - h.busy_when_alive;
        h.line_busy_when_suspect = line_.busy(now);
        h.suspect = true;
    }
    return h.services[place.service].held.learn(Trouble::stalled, now);
}

bool HostRecord::slow(const Place& place, clock::time_point now) {
    std::lock_guard lock(mutex_);
    return entry(place.host, now).services[place.service].held.learn(Trouble::slow, now);
}

bool HostRecord::unreachable(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    return entry(host, now).held.learn(Trouble::unreachable, now);
}

bool HostRecord::sent_on_to_dead_node(std::string_view host, clock::time_point now) {
    std::lock_guard lock(mutex_);
    return entry(host, now).held.learn(Trouble::sent_on_to_dead_node, now);
}

Trouble HostRecord::host_trouble_since(std::string_view host, clock::time_point since) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    if (it == hosts_.end() || it->second.held.learnt < since) return Trouble::none;
    return it->second.held.trouble;
}

Trouble HostRecord::trouble(const Place& place, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return Trouble::none;
    if (const Trouble t = it->second.held.now(now); t != Trouble::none) return t;
    const auto s = it->second.services.find(place.service);
    return s == it->second.services.end() ? Trouble::none : s->second.held.now(now);
}

clock::duration HostRecord::silence(std::string_view host, clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    if (it == hosts_.end()) return {};
    const Host& h = it->second;
    if (!h.suspect) return h.own_busy(now) - h.busy_when_alive;
    return h.silence_when_suspect + (line_.busy(now) - h.line_busy_when_suspect);
}

clock::time_point HostRecord::last_there(const Place& place) const {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(place.host);
    if (it == hosts_.end()) return {};
    const auto s = it->second.services.find(place.service);
    return s == it->second.services.end() ? clock::time_point{} : s->second.there;
}

void HostRecord::forget() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

HostRecord& hosts() {
    static HostRecord* r = new HostRecord(line());
    return *r;
}

}  // namespace quarn::http
