#pragma once
// What one task (a job, util/jobs.hpp) has learnt of the hosts it fetches from, shared by all its
// documents and batches:
// - the line its transfers share (`http::Line`), and each host's share of it
//   (`http::LineHost`), against which a crawl is judged;
// - the hosts asked last: one on which a try stalled or crawled, one that refused a connection
//   or whose name did not resolve; every later fetch of the task asks its other addresses first;
// - the hosts given up: a host on which a try stalled and that has stayed silent for the outage
//   allowance since (only what arrives shows it is there, and its silence counts only while the
//   task has a transfer in flight, see `http::LineHost`) is asked no more, and the transfers still
//   waiting on it end, so that dead hosts end the task's files that have no other address within
//   minutes whatever their number, while an outage shorter than that is waited out;
// - which causes of failed tries it has told; a batch logs the first of each cause (which names
//   the host) and then its own count (`TryLog`), so that it writes a handful of lines whatever its
//   size.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/http.hpp"

namespace quarn {

class Job;

// How long a host on which a try stalled may stay silent before the task gives it up;
// QUARN_OUTAGE_SECONDS (a whole number of seconds) shortens it for tests.
inline constexpr std::chrono::seconds kOutageAllowance{90};

class HostHealth {
public:
    using clock = http::Line::clock;

    // The task's line, and the host's share of it (made on first use).
    http::Line& line() { return *line_; }
    std::shared_ptr<http::LineHost> host(std::string_view name);

    enum class Stall { again, first, abandoned };
    // A try on the host stalled or crawled: `first` the first time in the task, `abandoned` when
    // the host has now been silent for the outage allowance (and is given up), else `again`.
    // Either of the first two is a "warn" line of the job's log, if there is one, at once.
    Stall stalled(std::string_view host, const Job* job = nullptr, clock::time_point now = clock::now());
    // Whether the task has given the host up: before, or now, when a try on it has stalled and it
    // has been silent for the outage allowance since (then it is said in the job's log).
    bool given_up(std::string_view host, const Job* job = nullptr, clock::time_point now = clock::now());
    // Whether the host is asked last: a try on it stalled, it refused a connection or its name did
    // not resolve.
    bool asked_last(std::string_view host) const;
    // `urls` without those on hosts given up, those on hosts asked last at the end, in order
    // otherwise.
    std::vector<std::string> order(std::vector<std::string> urls, const Job* job = nullptr);

    // True the first time the task meets this cause of a failed try: it is then told whole.
    bool first_of(const std::string& cause);

private:
    struct Host {
        std::shared_ptr<http::LineHost> line_host;
        bool stalled = false;
    };
    Host& entry(std::string_view name);
    void give_up(Host& h);

    mutable std::mutex mutex_;
    std::shared_ptr<http::Line> line_ = std::make_shared<http::Line>();
    std::map<std::string, Host, std::less<>> hosts_;
    std::set<std::string, std::less<>> told_;
};

// The failed tries of one batch (or one file): the first try of a cause the task has not told yet
// is a "warn" line of the job's log ("{file}：{cause}"), the others are counted, and `summarise`
// says "另有 {n} 次尝试同样失败：{cause}" for each cause counted, in the order they came. A cause
// another batch told is counted here, never told again; another batch's tries are never counted.
class TryLog {
public:
    explicit TryLog(const Job& job) : job_(job) {}
    void failed(std::string_view file, const std::string& cause);
    void summarise();

private:
    const Job& job_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> counted_;
};

}  // namespace quarn
