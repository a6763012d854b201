#include "util/host_health.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/recording_app.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Stall = HostHealth::Stall;
using clock_type = HostHealth::clock;

struct HostHealthTest : ::testing::Test {
    test::ScopedEnv env;
    HostHealth hosts;
    const clock_type::time_point t0 = clock_type::now() + 1s;  // after the line and its hosts are made
    HostHealthTest() { env.unset("QUARN_OUTAGE_SECONDS"); }  // the allowance of 90 s

    // A try on `host` from `from` to `to` (seconds after t0) that stalled.
    Stall stalled_try(std::string_view host, int from, int to) {
        auto h = hosts.host(host);
        h->begin(t0 + std::chrono::seconds(from));
        h->end(t0 + std::chrono::seconds(to));
        return hosts.stalled(host, nullptr, t0 + std::chrono::seconds(to));
    }
};

// A host's silence counts only while the task is on the network: a rest while the task works on
// its own (the loader's processors, say) is no silence, however long; trying it again does not
// count as hearing from it either.
TEST_F(HostHealthTest, ARestOfTheTaskIsNoSilence) {
    EXPECT_EQ(stalled_try("a", 0, 30), Stall::first);
    // Ten minutes without any transfer, then two more silent tries.
    EXPECT_EQ(stalled_try("a", 630, 660), Stall::again);
    EXPECT_FALSE(hosts.given_up("a", nullptr, t0 + 660s));
    EXPECT_EQ(stalled_try("a", 660, 690), Stall::abandoned);  // 90 s of silence on the network
    EXPECT_TRUE(hosts.given_up("a", nullptr, t0 + 690s));
    EXPECT_TRUE(hosts.host("a")->abandoned());
}

// Two silent hosts asked in turn are both given up within about the allowance (and one window):
// each one's silence runs on while the task waits on the other, and starting a try is no sign of
// life.
TEST_F(HostHealthTest, TwoSilentHostsAskedInTurnAreGivenUpWithinTheAllowance) {
    EXPECT_EQ(stalled_try("mirror", 0, 30), Stall::first);
    EXPECT_EQ(stalled_try("official", 30, 60), Stall::first);
    EXPECT_EQ(stalled_try("mirror", 60, 90), Stall::abandoned);
    // The official host has been silent for 60 s of the task's time on the network: one more try.
    EXPECT_FALSE(hosts.given_up("official", nullptr, t0 + 90s));
    EXPECT_EQ(stalled_try("official", 90, 120), Stall::abandoned);
}

// Only what arrives shows a host is there: after that its silence starts afresh, and a host that
// was never asked has none.
TEST_F(HostHealthTest, WhatArrivesShowsTheHostIsThere) {
    EXPECT_EQ(stalled_try("a", 0, 60), Stall::first);
    hosts.host("a")->alive(t0 + 60s);
    EXPECT_EQ(stalled_try("a", 60, 120), Stall::again);
    EXPECT_EQ(stalled_try("a", 120, 150), Stall::abandoned);
    // Another host, busy the whole time without a stall, is not given up for the task's time.
    auto b = hosts.host("b");
    b->begin(t0);
    EXPECT_FALSE(hosts.given_up("b", nullptr, t0 + 150s));
    EXPECT_FALSE(hosts.asked_last("b"));
}

// A host that refused a connection or did not resolve is asked last, like one that stalled.
TEST_F(HostHealthTest, HostsAskedLastGoToTheEnd) {
    hosts.host("refusing")->unreachable();
    EXPECT_EQ(stalled_try("stalled", 0, 1), Stall::first);
    const std::vector<std::string> urls = {"https://refusing/x", "https://stalled/x", "https://fine/x"};
    EXPECT_EQ(hosts.order(urls), (std::vector<std::string>{"https://fine/x", "https://refusing/x", "https://stalled/x"}));
    hosts.host("stalled")->abandon();
    EXPECT_EQ(hosts.order(urls), (std::vector<std::string>{"https://fine/x", "https://refusing/x"}));
}

// A line too thin for the transfers on it keeps fewer files on their way, so that each receives;
// the limit grows again while none starves.
TEST(Line, AThinLineKeepsFewerFilesOnTheirWay) {
    http::Line line;
    const auto t0 = clock_type::now() + 1s;
    const auto window = std::chrono::milliseconds(30'000), gap = std::chrono::milliseconds(10'000);
    for (int i = 0; i < 32; ++i) {
        line.file_started();
        line.begin(t0);
    }
    EXPECT_EQ(line.file_limit(t0), http::Line::kNoLimit);
    // 8 KB a second over 32 transfers: 256 bytes each, under the floor of 1 KB.
    for (int s = 1; s <= 30; ++s) line.received(8192, t0 + std::chrono::seconds(s));
    line.starving(gap, window, 1024, t0 + 30s);
    EXPECT_EQ(line.file_limit(t0 + 30s), 8u);
    // A line that gives each its floor is not cut.
    http::Line wide;
    wide.begin(t0);
    for (int s = 1; s <= 30; ++s) wide.received(4096, t0 + std::chrono::seconds(s));
    wide.starving(gap, window, 1024, t0 + 30s);
    EXPECT_EQ(wide.file_limit(t0 + 30s), http::Line::kNoLimit);
    // Used whole and no transfer starving for a gap: a quarter more.
    for (int i = 0; i < 24; ++i) line.file_ended();
    EXPECT_EQ(line.file_limit(t0 + 41s), 10u);
    EXPECT_EQ(line.share_within(window, t0 + 30s), 8192u * 30 / 32);
}

}  // namespace
}  // namespace quarn
