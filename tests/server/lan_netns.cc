// LAN rooms on a real (private) network. This binary runs only inside a network namespace of
// its own that holds nothing but the loopback interface (tests/server/netns.sh): it refuses to
// run anywhere else, so no multicast packet it sends can leave the machine. The LanCommand tests
// use the process-wide service, which starts once per process: CTest runs every test in a
// process (and a namespace) of its own, and so should anyone who runs them by hand
// (tests/server/netns.sh build/tests/quarn_lan_tests --gtest_filter=ONE.TEST).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/commands.hpp"
#include "server/lan_service.hpp"
#include "support/recording_app.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr const char* kGroup = "224.0.2.60";
constexpr std::uint16_t kPort = 4445;

constexpr int kNoShare = 0, kReuseAddr = 1, kReusePort = 2;

// A test socket on the announcement port, joined to the group on the loopback interface.
class TestListener {
public:
    explicit TestListener(int share = kReuseAddr) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (share & kReuseAddr) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (share & kReusePort) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ip_mreq m{};
        ::inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        joined_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    ~TestListener() { ::close(fd_); }
    bool ready() const { return bound_ && joined_; }

    // The next datagram within `wait`, or nothing.
    std::optional<std::string> next(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        char buf[2048];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }
    // Waits for a datagram equal to `text`, skipping others.
    bool receive(const std::string& text, std::chrono::milliseconds wait = 10s) {
        const auto until = steady::now() + wait;
        while (steady::now() < until)
            if (auto d = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()));
                d && *d == text)
                return true;
        return false;
    }
    void drain() {
        while (next(0ms)) {
        }
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    bool joined_ = false;
};

// Sends datagrams to the group through the loopback interface.
class TestSender {
public:
    TestSender() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        in_addr lo{htonl(INADDR_LOOPBACK)};
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    }
    ~TestSender() { ::close(fd_); }
    void send(const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        ::inet_pton(AF_INET, kGroup, &to.sin_addr);
        ASSERT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(text.size()))
            << std::strerror(errno);
    }

private:
    int fd_ = -1;
};

LanConfig loopback_config() {
    LanConfig c;
    c.interface = "127.0.0.1";
    return c;
}

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds wait = 10s) {
    const auto until = steady::now() + wait;
    while (steady::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool has_room(const std::vector<LanRoom>& rooms, std::string_view address) {
    return std::any_of(rooms.begin(), rooms.end(), [&](const LanRoom& r) { return r.address == address; });
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

TEST(LanNetwork, AnnouncedRoomIsListedAndExpiresWhileHostileDatagramsMakeNone) {
    auto now = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
    LanConfig config = loopback_config();
    config.clock = [now] { return now->load(); };
    LanService lan(config);
    ASSERT_TRUE(lan.start());
    ASSERT_EQ(lan.listen_error(), std::nullopt);

    TestSender sender;
    const auto sent = steady::now();
    sender.send("[MOTD]Survival[/MOTD][AD]51234[/AD]");
    ASSERT_TRUE(eventually([&] { return has_room(lan.rooms(), "127.0.0.1:51234"); }));
    std::printf("room listed %lld ms after its announcement\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - sent).count()));

    // Hostile datagrams, then a marker: once the marker is listed, everything before it has been read.
    std::string junk(1024, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 37 + 11) & 0xff);
    std::string oversized = "[MOTD]big[/MOTD][AD]1000[/AD]";
    oversized.resize(1500, ' ');
    for (const std::string& d : {std::string("[MOTD]no port[/MOTD]"), std::string("[MOTD]x[/MOTD][AD]70000[/AD]"),
                                 junk, oversized})
        sender.send(d);
    sender.send("[MOTD]marker[/MOTD][AD]2[/AD]");
    ASSERT_TRUE(eventually([&] { return has_room(lan.rooms(), "127.0.0.1:2"); }));
    const auto rooms = lan.rooms();
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[1], (LanRoom{"127.0.0.1:51234", "Survival", "127.0.0.1", 51234, now->load()}));

    *now += 10;
    EXPECT_TRUE(has_room(lan.rooms(), "127.0.0.1:51234"));
    *now += 1;
    EXPECT_TRUE(lan.rooms().empty());
}

TEST(LanNetwork, OurAnnouncementReachesAListenerAndStopsWithTheBroadcast) {
    TestListener listener;
    ASSERT_TRUE(listener.ready());
    LanConfig config = loopback_config();
    config.period = 50ms;
    LanService lan(config);
    lan.start();
    lan.set_broadcast(Announcement{"房间", 25570});
    EXPECT_TRUE(listener.receive("[MOTD]房间[/MOTD][AD]25570[/AD]"));
    // Our own listener hears it as well and lists it like any other room.
    EXPECT_TRUE(eventually([&] { return has_room(lan.rooms(), "127.0.0.1:25570"); }));
    EXPECT_EQ(lan.broadcast_error(), std::nullopt);

    lan.set_broadcast(std::nullopt);
    // Whatever was sent before the broadcast stopped arrives before a datagram sent after it.
    TestSender marker;
    marker.send("[MOTD]marker[/MOTD][AD]1[/AD]");
    ASSERT_TRUE(listener.receive("[MOTD]marker[/MOTD][AD]1[/AD]"));
    EXPECT_EQ(listener.next(500ms), std::nullopt);  // ten periods without a word
}

TEST(LanNetwork, SharesThePortWithAnotherListener) {
    for (int share : {kReuseAddr, kReusePort, kReuseAddr | kReusePort}) {
        TestListener game(share);
        ASSERT_TRUE(game.ready()) << share;
        LanService lan(loopback_config());
        lan.start();
        EXPECT_EQ(lan.listen_error(), std::nullopt) << share;
        TestSender sender;
        sender.send("[MOTD]both[/MOTD][AD]3[/AD]");
        EXPECT_TRUE(game.receive("[MOTD]both[/MOTD][AD]3[/AD]")) << share;
        EXPECT_TRUE(eventually([&] { return has_room(lan.rooms(), "127.0.0.1:3"); })) << share;
    }
}

TEST(LanCommand, AnswersTheListingAndTheBroadcastSwitch) {
    test::RecordingApp app;
    TestListener listener;
    ASSERT_TRUE(listener.ready());

    auto list = lan_ctl(app, {"list", std::nullopt, std::nullopt});
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (json{{"rooms", json::array()},
                           {"broadcasting", false},
                           {"bcast_motd", nullptr},
                           {"bcast_port", nullptr},
                           {"listen_error", nullptr},
                           {"broadcast_error", nullptr}}));
    EXPECT_TRUE(app.payloads("log").empty());

    auto started = lan_ctl(app, {"start_broadcast", std::nullopt, std::nullopt});
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (json{{"broadcasting", true}, {"motd", "Quarn 联机房间"}, {"port", 25565}}));
    EXPECT_TRUE(listener.receive("[MOTD]Quarn 联机房间[/MOTD][AD]25565[/AD]"));

    auto renamed = lan_ctl(app, {"start_broadcast", "", 25570});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, (json{{"broadcasting", true}, {"motd", ""}, {"port", 25570}}));
    EXPECT_TRUE(listener.receive("[MOTD][/MOTD][AD]25570[/AD]"));

    for (const char* action : {"list", "refresh", "List", ""}) {
        auto r = lan_ctl(app, {action, std::nullopt, std::nullopt});
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["broadcasting"], true) << action;
        EXPECT_EQ((*r)["bcast_motd"], "") << action;
        EXPECT_EQ((*r)["bcast_port"], 25570) << action;
    }
    // Our own room, heard back from the group.
    EXPECT_TRUE(eventually([&] {
        auto r = lan_ctl(app, {"list", std::nullopt, std::nullopt});
        for (const auto& room : (*r)["rooms"])
            if (room["address"] == "127.0.0.1:25570" && room["motd"] == "" && room["port"] == 25570) return true;
        return false;
    }));

    auto stopped = lan_ctl(app, {"stop_broadcast", "ignored", 1});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, (json{{"broadcasting", false}}));
    auto after = lan_ctl(app, {"list", std::nullopt, std::nullopt});
    EXPECT_EQ((*after)["broadcasting"], false);
    EXPECT_EQ((*after)["bcast_motd"], nullptr);
    EXPECT_EQ((*after)["bcast_port"], nullptr);
}

TEST(LanCommand, SaysSoWhenThePortIsTakenAndStillAnnounces) {
    TestListener holder(kNoShare);  // a program that holds the port without sharing it
    ASSERT_TRUE(holder.ready());
    test::RecordingApp app;

    auto list = lan_list(app);
    const std::string expected = "无法监听局域网房间（UDP 4445）：端口已被占用，请关闭占用该端口的程序后重启本程序";
    EXPECT_EQ(list.listen_error, expected);
    EXPECT_TRUE(list.rooms.empty());
    const auto logs = app.payloads("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], (json{{"level", "warn"}, {"text", expected}}));
    lan_list(app);
    EXPECT_EQ(app.payloads("log").size(), 1u);  // said once, then only in the listings

    lan_broadcast_start(app, "still here", 25571);
    EXPECT_TRUE(holder.receive("[MOTD]still here[/MOTD][AD]25571[/AD]"));
}

// A laptop whose Wi-Fi connects after the program started: no route to the group at first, so
// the join fails and says why in the user's words; once the route is there, the listings join
// the group and the rooms appear without a restart.
TEST(LanCommand, JoinsTheGroupOnceTheNetworkComesUp) {
    ASSERT_EQ(std::system("ip route del 224.0.0.0/4 dev lo"), 0);
    test::RecordingApp app;
    auto before = lan_list(app);
    ASSERT_TRUE(before.listen_error);
    EXPECT_EQ(*before.listen_error,
              "无法加入局域网组播组 224.0.2.60：本机还没有连上网络，请连接 Wi-Fi 或网线（之后会自动重试）");

    ASSERT_EQ(std::system("ip route add 224.0.0.0/4 dev lo src 127.0.0.1"), 0);
    TestSender sender;
    EXPECT_TRUE(eventually([&] {
        sender.send("[MOTD]later[/MOTD][AD]25580[/AD]");
        return has_room(lan_list(app).rooms, "127.0.0.1:25580");
    }));
    EXPECT_EQ(lan_list(app).listen_error, std::nullopt);
}

TEST(LanService, StopsCleanlyAndForGood) {
    const int threads_before = thread_count();
    auto lan = std::make_unique<LanService>(loopback_config());
    ASSERT_TRUE(lan->start());
    EXPECT_FALSE(lan->start());  // started once
    lan->set_broadcast(Announcement{"bye", 9});
    ASSERT_TRUE(lan->running());
    EXPECT_EQ(thread_count(), threads_before + 1);

    lan->stop();
    EXPECT_FALSE(lan->running());
    EXPECT_EQ(thread_count(), threads_before);
    // The port is free again: a socket that does not share it can take it.
    TestListener exclusive(kNoShare);
    EXPECT_TRUE(exclusive.ready());
    EXPECT_FALSE(lan->start());  // no restart after a stop
    EXPECT_EQ(exclusive.next(300ms), std::nullopt);
    lan->stop();  // twice is harmless
    lan.reset();

    // The process-wide service: stopped before its first use, it never opens a socket.
    stop_lan_service();
    test::RecordingApp app;
    lan_broadcast_start(app, "never", 10);
    EXPECT_FALSE(lan_service().running());
    EXPECT_EQ(exclusive.next(300ms), std::nullopt);
}

// Only the loopback interface may exist, so nothing sent here can leave the machine.
bool in_private_namespace() {
    struct if_nameindex* names = ::if_nameindex();
    if (!names) return false;
    bool only_lo = true;
    for (auto* n = names; n->if_index != 0; ++n)
        if (std::string_view(n->if_name) != "lo") only_lo = false;
    ::if_freenameindex(names);
    return only_lo;
}

}  // namespace
}  // namespace quarn::server

int main(int argc, char** argv) {
    if (!quarn::server::in_private_namespace()) {
        std::fprintf(stderr,
                     "lan tests: refusing to run outside a private network namespace (run them through "
                     "tests/server/netns.sh)\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
