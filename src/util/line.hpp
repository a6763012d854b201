#pragma once
// The program's line, and what the program has learnt of the hosts it fetches from.
//
// Every transfer of the program, in a job or not, a file or a document, is on one line
// (`line()`): what it received, how many transfers are in flight and how many of them are quiet
// (in flight for a gap and more without receiving anything within it). The HTTP client measures it (util/http.cpp) and judges
// each transfer against it; the batches ask it whether it has room for one more file
// (util/fetch.cpp).
//
// What is learnt of a host is the program's, not one job's (`hosts()`): it refused a connection or
// its name did not resolve, it sent a try on (a redirect) to a node that did; and of one of its
// services (the first folder of an address's path: a mirror's "/maven" or "/assets", a catalogue's
// "/data" beside its API), a try on it stalled or it sent a body far slower than the other hosts
// on the line. That is kept for `kHostMemory`, so that the next job asks the other addresses
// first, and it is forgotten as soon as the host (for a service: that service) shows it is there.
// Only what arrives shows it: an answer that ended whole (or a head that said no), or
// `kStallBytes` of body within a stall window. A host's silence (for how long it has not shown it
// is there, by any service) counts only while a try on it is in flight, or, once a try on it
// stalled, while any transfer of the program is: a rest of the program while it works on its own
// (the loader's processors, say) is no silence.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/rate_window.hpp"

namespace quarn::http {

using clock = std::chrono::steady_clock;

// Transfers are bounded by their progress, not by a clock: one that keeps arriving runs to its
// end however long it takes. A transfer that received nothing within the stall window has stalled.
// `kStallBytes` a second is the floor a moving transfer is measured against: a line that gives its
// moving transfers less has no room for another, and a host shows it is there with that much body
// within a window. QUARN_STALL_SECONDS (whole seconds, read as each transfer starts) shortens the
// window; tests use it to see a stall end without waiting half a minute.
inline constexpr long kStallBytes = 1024;
inline constexpr long kStallSeconds = 30;
std::chrono::seconds stall_window();
// A whole number of seconds from the environment variable `name`, at most `most` (a test's
// shorter time); `most` when it is unset or not a positive whole number.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds most);
// The gap after which a transfer that received nothing is no longer moving: a third of its window,
// at least a second.
std::chrono::milliseconds gap_of(std::chrono::milliseconds window);

class Line {
public:
    // A transfer starts or ends (quiet, or not, when it ends).
    void begin(clock::time_point now);
    void end(bool was_quiet, clock::time_point now);
    // A transfer in flight falls quiet, or hears something again.
    void quiet(bool now_quiet);
    void received(std::uint64_t bytes, clock::time_point now);

    // What one transfer got on average within `window` before `now` (the bytes the line received
    // over the transfers in flight, on average over the window).
    std::uint64_t share_within(std::chrono::milliseconds window, clock::time_point now) const;
    // How long the line has had a transfer in flight, all told.
    clock::duration busy(clock::time_point now) const;
    // Whether one more transfer would leave each of those in flight that are not quiet `floor`
    // bytes a second, by what the line received over its time busy within the last `gap`; true
    // while none in flight is moving (all are quiet, or none is there), and while the line has
    // been busy for less than a second within the last minute (what it gives is not known).
    bool room(long floor, std::chrono::milliseconds gap, clock::time_point now) const;

private:
    void flush(clock::time_point now);
    mutable std::mutex mutex_;
    RateWindow bytes_;
    RateWindow presence_;  // transfers in flight times microseconds, up to `changed_`
    RateWindow busy_time_;  // microseconds with a transfer in flight, up to `changed_`
    std::size_t running_ = 0;
    std::size_t quiet_ = 0;
    clock::time_point changed_ = clock::now();
    clock::duration busy_{};  // before `changed_`
};

// The program's line.
Line& line();

// How long what is learnt of a host holds when the host does not show it is there.
inline constexpr std::chrono::minutes kHostMemory{5};

// What is held against a host or its service, as the reason other addresses are asked first.
enum class Trouble { none, stalled, slow, unreachable, sent_on_to_dead_node };

// Where an address goes, as the record knows it: its host ("bmclapi2.bangbang93.com", with a port
// when the address gives one) and its service (the first folder of its path: "maven").
struct Place {
    std::string host;
    std::string service;
};
Place place_of(std::string_view url);

class HostRecord {
public:
    // Against the line whose time busy counts as a suspect host's silence.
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
    // A try on the service stalled; it sent a body far slower than the rest of the line. Each
    // answers true when it was not already held to that (news worth a line of the log).
    bool stalled(const Place& place, clock::time_point now);
    bool slow(const Place& place, clock::time_point now);
    // The host refused a connection or did not resolve; it sent a try on to a node that did.
    bool unreachable(std::string_view host, clock::time_point now);
    bool sent_on_to_dead_node(std::string_view host, clock::time_point now);

    // What is held against the place now, its host's first: none once it showed it is there, or
    // when what was learnt is older than `kHostMemory`.
    Trouble trouble(const Place& place, clock::time_point now) const;
    // What was learnt of the host itself (its connections) at `since` or later: what a try that
    // began then met.
    Trouble host_trouble_since(std::string_view host, clock::time_point since) const;
    // For how long the host has not shown it is there: its time with a try in flight since, or,
    // once a try on it stalled, the line's time busy since then too. Zero for a host never asked.
    clock::duration silence(std::string_view host, clock::time_point now) const;
    // When the service last showed it is there (the epoch when it never did).
    clock::time_point last_there(const Place& place) const;

    // Forgets every host (a test starting afresh).
    void forget();

private:
    struct Held {
        Trouble trouble = Trouble::none;
        clock::time_point learnt;
        Trouble now(clock::time_point at) const { return at - learnt >= kHostMemory ? Trouble::none : trouble; }
        bool learn(Trouble t, clock::time_point at);  // news: it was not held to that
    };
    struct Service {
        Held held;
        clock::time_point there;  // when it last showed it is there
        RateWindow body;          // body bytes received from it
    };
    struct Host {
        std::size_t running = 0;
        clock::time_point changed;
        clock::duration busy{};  // with a try in flight, before `changed`
        clock::duration busy_when_alive{};
        bool suspect = false;  // a try stalled since it last showed it is there
        clock::duration silence_when_suspect{};
        clock::duration line_busy_when_suspect{};
        RateWindow body;  // body bytes received
        Held held;        // of the host itself (its connections)
        std::map<std::string, Service, std::less<>> services;
        clock::duration own_busy(clock::time_point now) const;
    };
    Host& entry(std::string_view host, clock::time_point now);
    void alive(Host& h, clock::time_point now);  // the host, not its services
    void alive(Host& h, Service& s, clock::time_point now);

    const Line& line_;
    mutable std::mutex mutex_;
    std::map<std::string, Host, std::less<>> hosts_;
};

// What the program has learnt of its hosts.
HostRecord& hosts();

}  // namespace quarn::http
