#pragma once
// What one task (a job, util/jobs.hpp) has learnt of the hosts it fetches from, shared by all its
// documents and batches:
// - each host's rate group, so that a crawl is judged by what the host's transfers of the task
//   receive together (`http::RateGroup`);
// - the hosts on which a try stalled or crawled: every later fetch of the task asks its other
//   addresses first and such a host only where nothing else is left;
// - the hosts abandoned: a stalled host that has stayed silent (no transfer ended whole, no
//   window at the floor's rate) for the outage allowance is asked no more, and the transfers
//   still waiting on it end, so a dead host ends the task's files that have no other address
//   within minutes whatever their number, while an outage shorter than that is waited out;
// - the failed tries, logged as the first of each cause (which names the host) and then a count
//   (`summarise`), so that a batch writes a handful of lines whatever its size.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/http.hpp"

namespace quarn {

class Job;

// How long a stalled host may stay silent before the task gives it up; QUARN_OUTAGE_SECONDS (a
// whole number of seconds) shortens it for tests.
inline constexpr std::chrono::seconds kOutageAllowance{90};

class HostHealth {
public:
    // The rate group of the host (one for the task, made on first use).
    std::shared_ptr<http::RateGroup> group(std::string_view host);

    enum class Stall { again, first, abandoned };
    // A try on the host stalled or crawled: `first` the first time in the task, `abandoned` when
    // the host has now been silent for the outage allowance (and is given up), else `again`.
    // Either of the first two is a "warn" line of the job's log, if there is one.
    Stall stalled(std::string_view host, const Job* job = nullptr);
    bool is_stalled(std::string_view host) const;
    bool is_abandoned(std::string_view host) const;
    // `urls` without those on abandoned hosts, those on stalled hosts last, in order otherwise.
    std::vector<std::string> order(std::vector<std::string> urls) const;

    // One failed try of `file`: the first of its cause is a "warn" line of the job's log
    // ("{file}：{cause}"), the others are counted.
    void failed_try(const Job& job, std::string_view file, const std::string& cause);
    // "另有 {n} 次尝试同样失败：{cause}" for each cause that came more than once since the last
    // summary; then the count starts afresh.
    void summarise(const Job& job);

private:
    struct Host {
        std::shared_ptr<http::RateGroup> group = std::make_shared<http::RateGroup>();
        bool stalled = false;
    };
    Host& host(std::string_view name);

    mutable std::mutex mutex_;
    std::map<std::string, Host, std::less<>> hosts_;
    std::vector<std::pair<std::string, std::size_t>> causes_;  // in the order they came; more after the first
};

}  // namespace quarn
