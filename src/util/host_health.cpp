/*
 * Keeps one job's view of its hosts in a map of `Host` entries guarded by one mutex, while the
 * shared `HostRecord` supplies silence and trouble judgements. `stalled` and `given_up` turn a
 * host's silence past the outage allowance into a set flag that the job's transfers hold through
 * `given_up_flag` or `meet`. `order` drops given-up hosts and moves troubled ones last. `tell` and
 * `order` log each host's cause once. `TryLog` logs a batch's first try of each cause through
 * `first_of` and counts repeats until `summarise`.
 */
#include "util/host_health.hpp"

#include <algorithm>

#include "util/failure.hpp"
#include "util/jobs.hpp"

namespace quarn {

// The value comes from `http::seconds_from_env`, with the 90-second `kOutageAllowance` as its
// default.
std::chrono::seconds outage_allowance() { return http::seconds_from_env("QUARN_OUTAGE_SECONDS", kOutageAllowance); }

namespace {

// What is held against a host, after its name: "{host} 不久前{words}，先向其他地址下载".
std::string_view trouble_words(http::Trouble trouble) {
    switch (trouble) {
        case http::Trouble::stalled: return "没有及时送来数据";
        case http::Trouble::slow: return "送来数据太慢";
        case http::Trouble::unreachable: return "无法连接";
        case http::Trouble::sent_on_to_dead_node: return "把下载转到了无法连接的地址";
        // `none` yields an empty view; `order` never passes it, since places without trouble stay
        // in the front group.
        case http::Trouble::none: break;
    }
    return {};
}

}  // namespace

// Callers must hold `mutex_`. A missing host gets a default `Host` with its own fresh flag, so any
// pointer handed out for that name stays the same one.
HostHealth::Host& HostHealth::entry(std::string_view name) {
    auto it = hosts_.find(name);
    if (it == hosts_.end()) it = hosts_.emplace(std::string(name), Host{}).first;
    return it->second;
}

std::shared_ptr<const std::atomic<bool>> HostHealth::given_up_flag(std::string_view host) {
    std::lock_guard lock(mutex_);
    return entry(host).given_up;
}

void HostHealth::met(std::string_view host) {
    std::lock_guard lock(mutex_);
    entry(host).met = true;
}

std::shared_ptr<const std::atomic<bool>> HostHealth::meet(std::string_view host) {
    std::lock_guard lock(mutex_);
    Host& h = entry(host);
    h.met = true;
    return h.given_up;
}

bool HostHealth::tell(std::string_view name, http::Trouble trouble) {
    std::lock_guard lock(mutex_);
    // `insert(...).second` is true only the first time this cause is added for the host.
    return entry(name).told.insert(trouble).second;
}

HostHealth::Stall HostHealth::stalled(const http::Place& place, const Job* job, clock::time_point now, clock::time_point heard) {
    const std::string& name = place.host;
    record_.stalled(place, now, heard);
    // The verdict is reached under the lock; the log lines below are written after it is released.
    // Example with the 90 s allowance: the first stall at 30 s of silence gives `first`, a later
    // one at 95 s sets the flag and gives `given_up`, and any stall after that gives `again`.
    const Stall stall = [&] {
        std::lock_guard lock(mutex_);
        Host& h = entry(name);
        if (h.given_up->load()) return Stall::again;
        const bool first = !h.stalled;
        h.stalled = h.met = true;
        if (record_.silence(name, now) >= outage_allowance()) {
            h.given_up->store(true);
            return Stall::given_up;
        }
        return first ? Stall::first : Stall::again;
    }();
    if (job && stall == Stall::given_up) job->log(Level::warn, given_up_text(name));
    // A given-up verdict already logged its own line, so the stall line is skipped for it; `tell`
    // keeps it to one per host.
    if (job && stall != Stall::given_up && tell(name, http::Trouble::stalled))
        job->log(Level::warn, name + " 没有及时送来数据，接下来几分钟先向其他地址下载");
    return stall;
}

void HostHealth::slow(const http::Place& place, const Job* job, clock::time_point now) {
    const std::string& name = place.host;
    record_.slow(place, now);
    met(name);
    if (job && tell(name, http::Trouble::slow)) job->log(Level::warn, name + " 送来数据太慢，接下来几分钟先向其他地址下载");
}

bool HostHealth::given_up(std::string_view name, const Job* job, clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        // `find`, not `entry`: asking about a host the job never touched leaves no entry behind.
        const auto it = hosts_.find(name);
        if (it == hosts_.end()) return false;
        Host& h = it->second;
        if (h.given_up->load()) return true;
        // Only a host on which a try of the job stalled is found silent here: one never asked is not.
        if (!h.stalled || record_.silence(name, now) < outage_allowance()) return false;
        h.given_up->store(true);
    }
    if (job) job->log(Level::warn, given_up_text(name));
    return true;
}

bool HostHealth::asked_last(const http::Place& place, clock::time_point now) const {
    // Held against, or its tries have heard nothing for a while: the files that go now ask the
    // others first, before the first of those tries is found stalled.
    return record_.held_or_quiet(place, http::quiet_of(http::stall_window()), now);
}

std::vector<std::string> HostHealth::order(std::vector<std::string> urls, const Job* job) {
    std::vector<http::Place> places;
    places.reserve(urls.size());
    for (const auto& url : urls) places.push_back(http::place_of(url));
    std::vector<std::string> ordered;
    ordered.reserve(urls.size());
    // Moves each kept address out of `urls` by the position `order` returned.
    for (const std::size_t i : order(places, job)) ordered.push_back(std::move(urls[i]));
    return ordered;
}

std::vector<std::size_t> HostHealth::order(std::span<const http::Place> places, const Job* job) {
    // One `now` for every judgement, so all places are compared at the same instant.
    const auto now = clock::now();
    std::vector<std::size_t> at;
    at.reserve(places.size());
    for (std::size_t i = 0; i < places.size(); ++i)
        if (!given_up(places[i].host, job, now)) at.push_back(i);
    std::vector<std::pair<std::string_view, http::Trouble>> last;  // the hosts put last, with why
    // `stable_partition` keeps the given order inside each group. Example: A, B, C with B given up
    // and A in trouble: `at` goes from {0,2} to {2,0}.
    const auto first_last = std::stable_partition(at.begin(), at.end(), [&](std::size_t i) {
        const http::Trouble trouble = record_.trouble(places[i], now);
        if (trouble == http::Trouble::none) return true;
        last.emplace_back(places[i].host, trouble);
        return false;
    });
    // Told only where it changes the order (another address is asked first), of a host the job has
    // not met, once for the host.
    if (job && first_last != at.begin())
        for (const auto& [host, trouble] : last) {
            {
                std::lock_guard lock(mutex_);
                Host& h = entry(host);
                // Skips the host if a try already met it or any cause was already told, so it gets
                // at most one such line.
                if (h.met || !h.told.empty()) continue;
                h.told.insert(trouble);
            }
            job->log(Level::warn, std::string(host) + " 不久前" + std::string(trouble_words(trouble)) + "，先向其他地址下载");
        }
    return at;
}

bool HostHealth::first_of(const std::string& cause) {
    std::lock_guard lock(mutex_);
    return told_.insert(cause).second;
}

void TryLog::failed(std::string_view file, const std::string& cause) {
    // The first occurrence is logged, not counted, so `summarise` reports only the tries beyond
    // it.
    if (job_.hosts().first_of(cause)) return job_.log(Level::warn, std::string(file) + "：" + cause);
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(counted_, cause, &std::pair<std::string, std::size_t>::first);
    if (it != counted_.end()) ++it->second;
    else counted_.emplace_back(cause, 1);
}

void TryLog::summarise() {
    std::vector<std::pair<std::string, std::size_t>> counted;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties `counted_` under the lock and logs outside it; a later call reports
        // only causes counted since.
        counted.swap(counted_);
    }
    for (const auto& [cause, more] : counted)
        job_.log(Level::warn, "另有 " + std::to_string(more) + " 次尝试同样失败：" + cause);
}

}  // namespace quarn
