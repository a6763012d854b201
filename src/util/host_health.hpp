#pragma once
// What one job (util/jobs.hpp) makes of the hosts it fetches from, beside what its line has learnt
// of them (util/line.hpp), shared by all its documents and batches:
// - the order of a fetch's addresses: hosts the record holds something against (a try on them
//   stalled, they crawled, refused, did not resolve or sent tries on to such a node, within the
//   last minutes) after the others, hosts the job gave up not at all. A host the record learnt of
//   before the job asked it is told once in the job's log, so the player knows why its other
//   addresses come first;
// - the hosts given up: a host on which a try of the job stalled and that has stayed silent for
//   the outage allowance since (its silence counting while a try on it is in flight, and for a
//   window after one stalled, never while nothing asks it) is asked no more by the job, and the
//   job's transfers still waiting on it end, so that a dead host ends the files that have no other
//   address within minutes whatever their number, while an outage shorter than that is waited out;
// - what it has told: one line for each host and cause (stalled, slow, given up) whatever the
//   number of tries that meet it; a batch logs the first failed try of each cause (which names the
//   host) and then its own count (`TryLog`), so that it writes a handful of lines whatever its
//   size.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/line.hpp"

namespace quarn {

class Job;

// How long a host on which a try stalled may stay silent before a job gives it up;
// QUARN_OUTAGE_SECONDS (a whole number of seconds) shortens it for tests.
inline constexpr std::chrono::seconds kOutageAllowance{90};
std::chrono::seconds outage_allowance();

class HostHealth {
public:
    using clock = http::clock;

    // Over the program's line and record of hosts (a test's own for a test).
    explicit HostHealth(http::Network& network = http::network()) : network_(network), record_(network.hosts) {}

    // The line and record the job's transfers are on.
    http::Network& network() const { return network_; }

    // The flag a transfer of the job on the host watches: set once the job gives the host up.
    std::shared_ptr<const std::atomic<bool>> given_up_flag(std::string_view host);

    enum class Stall { again, first, given_up };
    // A try of the job at the place stalled, having last heard anything at `heard` (the record is
    // told here): `first` when it is the job's first stall on the host (a "warn" line of the job's
    // log, if there is one, at once), `given_up` when the host has now been silent for the outage
    // allowance (told too), else `again`.
    Stall stalled(const http::Place& place, const Job* job = nullptr, clock::time_point now = clock::now(),
                  clock::time_point heard = {});
    // A try of the job at the place was cut for crawling: the record learns it (told once a job, at
    // once).
    void slow(const http::Place& place, const Job* job = nullptr, clock::time_point now = clock::now());
    // Whether the job has given the host up: before, or now, when a try of the job on it stalled and
    // it has been silent for the outage allowance since (then it is told).
    bool given_up(std::string_view host, const Job* job = nullptr, clock::time_point now = clock::now());
    // Whether the place is asked after the others: the record holds something against it, or its
    // host's tries in flight have heard nothing for a while (`quiet_of` the stall window).
    bool asked_last(const http::Place& place, clock::time_point now = clock::now()) const;
    // Whether one try may go to the place asked last, to test it again (`HostRecord::take_probe`):
    // true at most once a stall window for what is held.
    bool take_probe(const http::Place& place, clock::time_point now = clock::now()) { return record_.take_probe(place, now); }
    // `urls` without those on hosts given up, those on hosts asked last at the end, in order
    // otherwise; a host asked last for what the program learnt before the job met it is told once.
    std::vector<std::string> order(std::vector<std::string> urls, const Job* job = nullptr);
    // The same order over the places of the addresses (each parsed once): their positions.
    std::vector<std::size_t> order(std::span<const http::Place> places, const Job* job = nullptr);
    // A try of the job met the host: what the program learns of it from now on is the job's own.
    void met(std::string_view host);
    // `met`, answering the host's `given_up_flag` under the same lock.
    std::shared_ptr<const std::atomic<bool>> meet(std::string_view host);

    // True the first time the job meets this cause of a failed try: it is then told whole.
    bool first_of(const std::string& cause);

private:
    struct Host {
        std::shared_ptr<std::atomic<bool>> given_up = std::make_shared<std::atomic<bool>>(false);
        bool stalled = false;  // a try of the job on it stalled
        bool met = false;      // a try of the job went to it
        std::set<http::Trouble> told;  // the causes the job's log gave for it
    };
    Host& entry(std::string_view name);
    // True the first time the job tells this cause of the host.
    bool tell(std::string_view name, http::Trouble trouble);

    http::Network& network_;
    http::HostRecord& record_;
    mutable std::mutex mutex_;
    std::map<std::string, Host, std::less<>> hosts_;
    std::set<std::string, std::less<>> told_;
};

// The failed tries of one batch (or one file): the first try of a cause the job has not told yet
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
