#pragma once
// The line transfers are on, and what is learnt of the hosts they fetch from.
//
// Every transfer, in a job or not, a file or a document, is on one line: what it received, how many
// transfers are in flight and how many of them are quiet (one that has not received a kilobyte of
// body yet, or nothing for `quiet_of` its window: a stalled try is no load). The HTTP client
// measures it (util/http.cpp) and judges each transfer against it; the batches ask it whether it
// has room for one more file (util/fetch.cpp).
//
// What is learnt of a host is the line's, not one job's (`HostRecord`): it refused a connection or
// its name did not resolve, it sent a try on (a redirect) to a node that did; and of its service,
// a try on it stalled or it sent a body far slower than it should. That is kept for
// `host_memory()`, so that the next job asks the other addresses first; after that the host is
// asked again as if it were new. Meanwhile one try tests it again (`take_probe`) as soon as it is
// held and then once a stall window, and it is forgotten as soon as the host (for a service: that
// service; for a service's stall learnt while the whole host was silent: the host) shows it is
// there. Only what arrives shows it: an answer that ended whole (or a head that said no), or
// `kStallBytes` of body within a stall window.
//
// The program has one line and one record (`network()`); a test makes its own and hands it to
// what it runs, so that nothing one test learns reaches another.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/rate_window.hpp"

namespace quarn::http {

using clock = std::chrono::steady_clock;

// Every transfer is judged by what arrives over its stall window (`stall_window()`, 30 s): one
// that received fewer than `kLeastBytes` a second within it has stalled, so a trickle of a byte now
// and then ends as silence does. `kStallBytes` a second is the floor a moving transfer is measured
// against: a line that gives its moving transfers less has no room for another, a try that may go
// elsewhere is left below it, and a host shows it is there with that much body within a window.
// Whatever arrives, a try ends within `try_limit()` (five minutes); what it brought is kept for
// the next. QUARN_STALL_SECONDS and QUARN_TRY_SECONDS (whole seconds, read as each transfer
// starts) shorten them for tests.
inline constexpr long kLeastBytes = 1;
inline constexpr long kStallBytes = 1024;
inline constexpr long kStallSeconds = 30;
inline constexpr std::chrono::minutes kTryLimit{5};
std::chrono::seconds stall_window();
std::chrono::seconds try_limit();
// A whole number of seconds from the environment variable `name`, at most `most` (a test's
// shorter time); `most` when it is unset or not a positive whole number.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds most);
// The span over which the line's rate is judged: a third of the window, at least a second.
std::chrono::milliseconds gap_of(std::chrono::milliseconds window);
// After how long without a byte a transfer is quiet (no load on the line, and its file gives its
// place in a batch to the next): two seconds, less for a window shorter than six.
std::chrono::milliseconds quiet_of(std::chrono::milliseconds window);

class Line {
public:
    // A transfer starts (quiet), or ends (quiet, or not).
    void begin(clock::time_point now);
    void end(bool was_quiet, clock::time_point now);
    // A transfer in flight falls quiet (it is no load: it has not received a kilobyte yet, or
    // nothing for a moment), or is load again.
    void quiet(bool now_quiet, clock::time_point now);
    void received(std::uint64_t bytes, clock::time_point now);

    // What the line received within `window` before `now`, all told.
    std::uint64_t received_within(std::chrono::milliseconds window, clock::time_point now) const;
    // What one transfer that is load got on average within `window` before `now` (the bytes the
    // line received over those transfers, on average over the window).
    std::uint64_t share_within(std::chrono::milliseconds window, clock::time_point now) const;
    // How long the line has had a transfer in flight (quiet or not), all told.
    clock::duration busy(clock::time_point now) const;
    // Whether one more transfer would leave each of those that are load `floor` bytes a second, by
    // what the line received over its time with load within the last `gap`; true while none in
    // flight is load (all are quiet, or none is there), and while the line has had load for less
    // than a second within the last minute (what it gives is not known).
    bool room(long floor, std::chrono::milliseconds gap, clock::time_point now) const;

private:
    std::size_t loaded() const;  // in flight and not quiet
    void flush(clock::time_point now);
    mutable std::mutex mutex_;
    RateWindow bytes_;
    RateWindow presence_;     // transfers that are load times microseconds, up to `changed_`
    RateWindow loaded_time_;  // microseconds with a transfer that is load in flight, up to `changed_`
    std::size_t running_ = 0;
    std::size_t quiet_ = 0;
    clock::time_point changed_ = clock::now();
    clock::duration busy_{};  // with a transfer in flight, before `changed_`
};

// How long what is learnt of a host holds: after that the host is asked as if it were new.
// QUARN_HOST_MEMORY_SECONDS (whole seconds) shortens it for tests.
inline constexpr std::chrono::minutes kHostMemory{5};
std::chrono::seconds host_memory();

// What is held against a host or its service, as the reason other addresses are asked first.
enum class Trouble { none, stalled, slow, unreachable, sent_on_to_dead_node };

// Where an address goes, as the record knows it: its host ("bmclapi2.bangbang93.com", with a port
// when the address gives one) and its service. A host is one service ("") unless the rule handed
// in by `set_service_rule` says that its paths name services of their own (a mirror's "/maven"
// beside its "/assets", which other machines may serve); a path's folders say nothing else (the
// asset host's two-digit folders are one service).
struct Place {
    std::string host;
    std::string service;
};
Place place_of(std::string_view url);
// The service an address names on its host, or "" for the host as a whole.
using ServiceRule = std::string (*)(std::string_view url);
// Sets the rule `place_of` follows (may be called again; the last rule holds).
void set_service_rule(ServiceRule rule);

class HostRecord {
public:
    // Against the line whose time busy counts as a silent host's silence.
    explicit HostRecord(const Line& line) : line_(line) {}
    // A try on the host starts or ends.
    void begin(std::string_view host, clock::time_point now);
    void end(std::string_view host, clock::time_point now);
    // Body bytes from a service: `kStallBytes` of them within the stall window `window` from the
    // service show it (and its host) is there; as many from the host's services together show
    // the host is there, not a service that sent less.
    void received(const Place& place, std::uint64_t bytes, std::chrono::milliseconds window, clock::time_point now);
    // An answer from a service that ended whole, or a head that said no: it is there.
    void answered(const Place& place, clock::time_point now);
    // A try on the service stalled (it last heard anything at `heard`); it sent a body far slower
    // than it should. A stall learnt while the host itself is silent (a try on it stalled before,
    // and it has not shown it is there since this try last heard anything) is the host's silence,
    // not the service's: it is held until the host, by any of its services, shows it is there. A
    // stall met while the host was heard otherwise is the service's own, held until it shows it is
    // there itself.
    void stalled(const Place& place, clock::time_point now, clock::time_point heard = {});
    void slow(const Place& place, clock::time_point now);
    // The host refused a connection or did not resolve; it sent a try on to a node that did.
    void unreachable(std::string_view host, clock::time_point now);
    void sent_on_to_dead_node(std::string_view host, clock::time_point now);

    // What is held against the place now, its host's first: none once it showed it is there, or
    // when what was learnt is older than `host_memory()`.
    Trouble trouble(const Place& place, clock::time_point now) const;
    // What was learnt of the host itself (its connections) at `since` or later: what a try that
    // began then met.
    Trouble host_trouble_since(std::string_view host, clock::time_point since) const;
    // For how long the host has been waited for since it last showed it is there, counted in the
    // line's time busy: while a try on it is in flight, and, after a try on it stalled, for a
    // stall window after its last try ended (its file goes round its other addresses meanwhile).
    // A host that nothing asks is not waited for, so its silence does not grow; what it has
    // counted is forgotten with what was learnt of it, `host_memory()` after its last try. Zero
    // for a host never asked.
    clock::duration silence(std::string_view host, clock::time_point now) const;
    // Whether tries on the host are in flight and it has sent nothing for `gap` since they began.
    bool quiet(std::string_view host, std::chrono::milliseconds gap, clock::time_point now) const;
    // Whether something is held against the place (`trouble`) or its host is `quiet`: both asked
    // at once.
    bool held_or_quiet(const Place& place, std::chrono::milliseconds gap, clock::time_point now) const;
    // When the service last showed it is there (the epoch when it never did).
    clock::time_point last_there(const Place& place) const;
    // Whether one try may go to the place although something is held against it (of the host, or
    // of the place's service), to test it again: once a stall window after the last test was
    // taken, or after the host refused; a stall or a crawl took its window to show, so the first
    // test after one goes at once. The caller's try is that test; what it brings clears what is
    // held, or its silence counts as any other try's.
    bool take_probe(const Place& place, clock::time_point now);
    // Whether the host showed it is there (see above) at or after `since`.
    bool there_since(std::string_view host, clock::time_point since) const;
    // What one try on the fastest host other than `host` got a second within `window` before
    // `now`: the body that host sent over the time its tries were in flight (a quarter second at
    // least, as the line's room is measured: a small body that arrives at once shows no more than
    // that). None when no other host sent `kStallBytes` of body within the window: there is nothing
    // to compare a crawl with.
    std::optional<std::uint64_t> fastest_besides(std::string_view host, std::chrono::milliseconds window, clock::time_point now) const;
    // Whether a try on the host that crawls, with nothing to compare it with, may leave to test
    // its file's other address: once a stall window for each host. The test says nothing against
    // the host; what the other address gives then tells a crawl from a thin line.
    bool take_crawl_test(std::string_view host, clock::time_point now);

    // Forgets every host (a benchmark's scene starting afresh).
    void forget();

private:
    struct Held {
        Trouble trouble = Trouble::none;
        clock::time_point learnt;
        bool of_host = false;  // a stall learnt while the whole host was silent
        Trouble now(clock::time_point at) const { return at - learnt >= host_memory() ? Trouble::none : trouble; }
    };
    struct Service {
        Held held;
        clock::time_point there;   // when it last showed it is there
        clock::time_point probed;  // when a try last went to test it again
        RateWindow body;           // body bytes received from it
    };
    struct Host {
        std::size_t running = 0;
        clock::time_point since;      // of the tries in flight: when the first of them began
        clock::time_point heard;      // when it last sent anything
        clock::time_point there;      // when it last showed it is there
        clock::time_point last_ended;  // when its last try ended
        clock::time_point probed;      // when a try last went to test its connections again
        clock::duration line_busy_at_end{};  // the line's time busy then
        clock::duration waited{};     // its silence, up to the start of the tries in flight
        clock::duration line_busy_at_begin{};  // the line's time busy as they began
        bool suspect = false;         // a try on it stalled since it last showed it is there
        RateWindow body;  // body bytes received
        RateWindow presence;          // tries in flight times microseconds, up to `counted`
        clock::time_point counted;
        clock::time_point crawl_tested;  // when a try that crawled on it last left as a test
        Held held;        // of the host itself (its connections)
        std::map<std::string, Service, std::less<>> services;
    };
    Host& entry(std::string_view host, clock::time_point now);
    // Counts the host's tries in flight up to `now`.
    static void count_presence(Host& h, clock::time_point now);
    // The silence the host has counted while no try on it was in flight, since its last try ended.
    clock::duration after_last_try(const Host& h, clock::time_point now) const;
    void alive(Host& h, clock::time_point now);  // the host, not its services
    void alive(Host& h, Service& s, clock::time_point now);

    const Line& line_;
    mutable std::mutex mutex_;
    std::map<std::string, Host, std::less<>> hosts_;
};

// The line and the record of hosts that transfers are on: the program's (`network()`), which every
// transfer, job and batch shares, or a test's own, handed to a request (`Request::network`), to a
// job and through it to its batches and documents.
struct Network {
    Line line;
    HostRecord hosts{line};
};
Network& network();
// The program's line and what it has learnt of its hosts.
Line& line();
HostRecord& hosts();

}  // namespace quarn::http
