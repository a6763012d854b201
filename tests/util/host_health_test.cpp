#include "util/host_health.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/recording_app.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Stall = HostHealth::Stall;
using clock_type = HostHealth::clock;
using http::Trouble;

// A host as a whole, for a test that needs no service of it.
http::Place at_host(std::string host) { return {std::move(host), ""}; }

// A line, a record of hosts over it and a job's view of them, on a clock of the test's own.
struct HostHealthTest : ::testing::Test {
    test::ScopedEnv env;
    http::Network net;
    http::Line& line = net.line;
    http::HostRecord& record = net.hosts;
    HostHealth hosts{net};
    const clock_type::time_point t0 = clock_type::now() + 1s;  // after the line and its hosts are made
    HostHealthTest() {  // 90 s, 30 s and five minutes
        env.unset("QUARN_OUTAGE_SECONDS").unset("QUARN_STALL_SECONDS").unset("QUARN_HOST_MEMORY_SECONDS");
    }

    clock_type::time_point at(int seconds) const { return t0 + std::chrono::seconds(seconds); }
    // A try on `host` from `from` to `to` (seconds after t0) that stalled.
    Stall stalled_try(std::string_view host, int from, int to) {
        line.begin(at(from));
        record.begin(host, at(from));
        line.end(false, at(to));
        record.end(host, at(to));
        return hosts.stalled(at_host(std::string(host)), nullptr, at(to));
    }
};

// A host's silence counts only while the program is on the network: a rest while it works on its
// own (the loader's processors, say) is no silence, however long; trying it again does not count
// as hearing from it either.
TEST_F(HostHealthTest, ARestIsNoSilence) {
    EXPECT_EQ(stalled_try("a", 0, 30), Stall::first);
    // Four minutes without any transfer, then two more silent tries.
    EXPECT_EQ(stalled_try("a", 270, 300), Stall::again);
    EXPECT_FALSE(hosts.given_up("a", nullptr, at(300)));
    EXPECT_EQ(stalled_try("a", 300, 330), Stall::given_up);  // 90 s of silence on the network
    EXPECT_TRUE(hosts.given_up("a", nullptr, at(330)));
    EXPECT_TRUE(hosts.given_up_flag("a")->load());
}

// Two silent hosts asked in turn are both given up within about the allowance (and one window):
// each one's silence runs on while the program waits on the other, and starting a try is no sign
// of life.
TEST_F(HostHealthTest, TwoSilentHostsAskedInTurnAreGivenUpWithinTheAllowance) {
    EXPECT_EQ(stalled_try("mirror", 0, 30), Stall::first);
    EXPECT_EQ(stalled_try("official", 30, 60), Stall::first);
    EXPECT_EQ(stalled_try("mirror", 60, 90), Stall::given_up);
    // The official host has been silent for 60 s of the program's time on the network: one more try.
    EXPECT_FALSE(hosts.given_up("official", nullptr, at(90)));
    EXPECT_EQ(stalled_try("official", 90, 120), Stall::given_up);
}

// A host nothing asks is not waited for: after its try stalled, its silence runs on for a window
// (its file goes round the other addresses) and no further however long the line is busy with
// other hosts, so it is never given up for that; what was learnt of it holds for the record's time
// and then the host is asked as if it were new.
TEST_F(HostHealthTest, AHostNothingAsksIsNotSilentAndIsAskedAgainAfterItsTime) {
    EXPECT_EQ(stalled_try("mirror", 0, 30), Stall::first);
    line.begin(at(30));  // the official host's files, for ten minutes
    EXPECT_EQ(record.silence("mirror", at(100)), 60s);
    EXPECT_FALSE(hosts.given_up("mirror", nullptr, at(200)));
    EXPECT_TRUE(hosts.asked_last(at_host("mirror"), at(200)));
    EXPECT_EQ(record.trouble(at_host("mirror"), at(0) + http::kHostMemory + 31s), Trouble::none);
    EXPECT_FALSE(hosts.asked_last(at_host("mirror"), at(0) + http::kHostMemory + 31s));
    EXPECT_EQ(record.silence("mirror", at(600)), 0s);
    // Asked again, it has a stall's allowance before it is given up, as a host never asked has.
    EXPECT_EQ(stalled_try("mirror", 600, 630), Stall::again);
    EXPECT_EQ(stalled_try("mirror", 630, 660), Stall::again);
    EXPECT_EQ(stalled_try("mirror", 660, 690), Stall::given_up);
}

// Only what arrives shows a host is there: a whole answer, or a kilobyte of body within a window,
// not a trickle of a few bytes. After that its silence starts afresh and what was held against it
// is forgotten; a host that was never asked has none.
TEST_F(HostHealthTest, WhatArrivesShowsTheHostIsThere) {
    EXPECT_EQ(stalled_try("a", 0, 60), Stall::first);
    EXPECT_EQ(record.trouble(at_host("a"), at(60)), Trouble::stalled);
    record.received(at_host("a"), 10, 30s, at(60));
    EXPECT_EQ(record.trouble(at_host("a"), at(60)), Trouble::stalled);  // ten bytes are no sign of life
    record.received(at_host("a"), 2000, 30s, at(60));
    EXPECT_EQ(record.trouble(at_host("a"), at(60)), Trouble::none);
    EXPECT_EQ(record.last_there(at_host("a")), at(60));
    EXPECT_EQ(stalled_try("a", 60, 120), Stall::again);  // the job told its stall already
    EXPECT_EQ(stalled_try("a", 120, 150), Stall::given_up);
    record.answered(at_host("b"), at(150));
    EXPECT_EQ(record.silence("b", at(150)), clock_type::duration{});
    EXPECT_EQ(record.silence("never", at(150)), clock_type::duration{});

    // A service is there by its own bytes: a mirror's assets that arrive show the mirror is there,
    // not its crawling libraries, whose trickle adds up with nothing of the others.
    const http::Place maven{"mirror", "maven"}, assets{"mirror", "assets"};
    record.slow(maven, at(200));
    record.received(assets, 4000, 30s, at(201));
    record.received(maven, 100, 30s, at(202));
    EXPECT_EQ(record.trouble(maven, at(202)), Trouble::slow);
    EXPECT_EQ(record.silence("mirror", at(202)), clock_type::duration{});
    record.received(maven, 1000, 30s, at(203));
    EXPECT_EQ(record.trouble(maven, at(203)), Trouble::none);
}

// A service's stall learnt while its whole host was silent (a try on the host had stalled before,
// and nothing came from it since this try last heard anything) was the host's silence: it goes as
// soon as the host shows it is there by another service. The host's first stall, and a stall met
// while the host was heard otherwise, are the service's own and stay held until it shows it is
// there itself; a stall of a service held on its own stays its own.
TEST_F(HostHealthTest, AStallOfTheWholeHostGoesWhenTheHostIsThere) {
    struct Event {
        const char* service;
        int heard;  // a stalled try that last heard anything then
        int at;     // when it stalled, or (`heard` < 0) when the service answered
    };
    struct Case {
        const char* host;
        std::vector<Event> events;
        Trouble maven;  // once the host's assets answered after them
    };
    const std::vector<Case> cases = {
        {"silent", {{"v1", 0, 30}, {"maven", 31, 61}, {"assets", 31, 61}}, Trouble::none},
        {"first", {{"maven", 0, 30}, {"assets", 0, 31}}, Trouble::stalled},
        {"heard", {{"v1", 0, 30}, {"assets", -1, 40}, {"maven", 31, 61}}, Trouble::stalled},
        {"own", {{"maven", 0, 30}, {"v1", 0, 31}, {"maven", 32, 62}}, Trouble::stalled},
    };
    for (const Case& c : cases) {
        const http::Place maven{c.host, "maven"}, assets{c.host, "assets"}, docs{c.host, "v1"};
        for (const Event& e : c.events) {
            const http::Place place{c.host, e.service};
            if (e.heard < 0) record.answered(place, at(e.at));
            else record.stalled(place, at(e.at), at(e.heard));
        }
        EXPECT_EQ(record.trouble(maven, at(99)), Trouble::stalled) << c.host;  // nothing shown yet
        record.answered(assets, at(100));
        EXPECT_EQ(record.trouble(maven, at(100)), c.maven) << c.host;
        EXPECT_EQ(record.trouble(assets, at(100)), Trouble::none) << c.host;
    }
    // The documents' stall, the host's first, stays.
    EXPECT_EQ(record.trouble({"silent", "v1"}, at(100)), Trouble::stalled);
}

// A held host is tested again once a window: at once after a stall (the stall took its window to
// show), a window after it refused, never twice within a window whatever tries are in flight, and
// not once it is no longer held. A service held is tested apart from the host's other services.
TEST_F(HostHealthTest, AHeldHostIsTestedAgainOnceAWindow) {
    const http::Place mirror = at_host("mirror");
    EXPECT_FALSE(record.take_probe(mirror, at(0)));  // never asked, nothing held
    EXPECT_EQ(stalled_try("mirror", 0, 30), Stall::first);
    EXPECT_TRUE(record.take_probe(mirror, at(30)));
    EXPECT_FALSE(record.take_probe(mirror, at(31)));  // one taken: the next waits its window
    record.begin("mirror", at(31));
    EXPECT_FALSE(record.take_probe(mirror, at(59)));
    record.end("mirror", at(61));
    hosts.stalled(mirror, nullptr, at(61));
    EXPECT_TRUE(record.take_probe(mirror, at(61)));
    EXPECT_FALSE(record.take_probe(mirror, at(90)));
    EXPECT_TRUE(record.take_probe(mirror, at(91)));
    // Once it shows it is there nothing is held, and nothing is tested.
    record.answered(mirror, at(92));
    EXPECT_FALSE(record.take_probe(mirror, at(300)));

    // A refusal shows at once: the host is tested a window later.
    record.unreachable("refusing", at(400));
    EXPECT_FALSE(record.take_probe(at_host("refusing"), at(401)));
    EXPECT_FALSE(record.take_probe(at_host("refusing"), at(429)));
    EXPECT_TRUE(record.take_probe(at_host("refusing"), at(430)));

    // A service held is tested as its host is, and its test is not another service's.
    const http::Place maven{"m2", "maven"}, assets{"m2", "assets"};
    record.begin("m2", at(0));
    record.end("m2", at(10));
    record.slow(maven, at(10));
    EXPECT_FALSE(record.take_probe(assets, at(10)));
    EXPECT_TRUE(record.take_probe(maven, at(10)));
    record.stalled(assets, at(11));
    EXPECT_TRUE(record.take_probe(assets, at(11)));
    EXPECT_FALSE(record.take_probe(maven, at(11)));
}

// What is learnt of a host is the program's: a second job asks the host's other addresses first,
// tells why once, and the record forgets it after a few minutes.
TEST_F(HostHealthTest, WhatIsLearntOutlastsTheJob) {
    test::RecordingApp app;
    const std::vector<std::string> urls = {"https://refusing/files/x", "https://stalled/files/x", "https://fine/files/x"};
    record.unreachable("refusing", at(0));
    EXPECT_EQ(stalled_try("stalled", 0, 1), Stall::first);
    HostHealth later(net);
    EXPECT_EQ(later.order(urls, &app.job()), (std::vector<std::string>{"https://fine/files/x", "https://refusing/files/x", "https://stalled/files/x"}));
    later.order(urls, &app.job());
    std::vector<std::string> told;
    for (const auto& line : app.payloads("log")) told.push_back(line["text"]);
    EXPECT_EQ(told, (std::vector<std::string>{"refusing 不久前无法连接，先向其他地址下载",
                                              "stalled 不久前没有及时送来数据，先向其他地址下载"}));
    // Where nothing else comes first there is nothing to tell.
    test::RecordingApp alone;
    HostHealth(net).order({"https://refusing/files/y"}, &alone.job());
    EXPECT_TRUE(alone.payloads("log").empty());
    EXPECT_EQ(record.trouble(at_host("refusing"), at(0) + http::kHostMemory), Trouble::none);
    // A host the job gave up is not asked at all.
    EXPECT_EQ(stalled_try("stalled", 1, 100), Stall::given_up);
    EXPECT_EQ(hosts.order(urls), (std::vector<std::string>{"https://fine/files/x", "https://refusing/files/x"}));
}

// The line has room for another transfer while each of those that are load would still get its
// floor, by what it received while they were, and while it has not had load long enough to tell. A
// transfer is no load before its first kilobyte, nor while it hears nothing (a stalled try).
TEST(Line, RoomWhileEachTransferKeepsItsFloor) {
    const auto t0 = clock_type::now() + 1s;
    const auto load = [&](http::Line& line, int n, clock_type::time_point at) {
        for (int i = 0; i < n; ++i) {
            line.begin(at);
            line.quiet(false, at);  // its first kilobyte
        }
    };
    http::Line waiting;
    EXPECT_TRUE(waiting.room(1024, 10s, t0));  // nothing in flight
    for (int i = 0; i < 8; ++i) waiting.begin(t0);
    EXPECT_TRUE(waiting.room(1024, 10s, t0 + 5s));  // eight that received nothing yet are no load
    http::Line line;
    load(line, 8, t0);
    EXPECT_TRUE(line.room(1024, 10s, t0 + 500ms));  // not known yet
    EXPECT_FALSE(line.room(1024, 10s, t0 + 5s));    // five seconds of load and nothing
    for (int s = 1; s <= 10; ++s) line.received(64 * 1024, t0 + std::chrono::seconds(s));
    EXPECT_TRUE(line.room(1024, 10s, t0 + 10s));  // 64 KB a second over nine
    EXPECT_EQ(line.share_within(10s, t0 + 10s), 64u * 1024 * 10 / 8);
    http::Line thin;
    load(thin, 17, t0);
    thin.quiet(true, t0);  // one hears nothing: it neither takes nor leaves room
    for (int s = 1; s <= 10; ++s) thin.received(8 * 1024, t0 + std::chrono::seconds(s));
    EXPECT_FALSE(thin.room(1024, 10s, t0 + 10s));  // 8 KB a second over seventeen
    for (int i = 0; i < 10; ++i) thin.end(false, t0 + 10s);
    EXPECT_TRUE(thin.room(1024, 10s, t0 + 10s));  // over seven
    // Stalled transfers are no load: four that move at 16 KB a second each leave room beside sixty
    // that hear nothing.
    http::Line stalls;
    load(stalls, 64, t0);
    for (int i = 0; i < 60; ++i) stalls.quiet(true, t0);
    for (int s = 1; s <= 10; ++s) stalls.received(64 * 1024, t0 + std::chrono::seconds(s));
    EXPECT_TRUE(stalls.room(1024, 10s, t0 + 10s));
}

}  // namespace
}  // namespace quarn
