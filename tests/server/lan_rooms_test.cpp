/*
 * Checks the LAN announcement text and the LanRooms table without any socket.
 * parse_lan_announcement reads a name and a port out of a datagram's text, and lan_announcement
 * writes them back. LanRooms turns each text handed to heard() into a room keyed by sender and
 * port. A FakeClock shared with each table drives its time, so expiry, renewal and the flood cap
 * are checked in whole seconds.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "server/lan.hpp"

namespace quarn::server {
namespace {

// The name is the text between "[MOTD]" and the next "[/MOTD]", kept untrimmed. The port may be
// surrounded by spaces but must be plain decimal digits within 0..65535, so a sign, a suffix,
// empty text or an overflowing run of digits rejects the whole announcement.
TEST(LanAnnouncement, ReadsNameAndPort) {
    struct Case {
        std::string text;
        std::optional<Announcement> expected;
    };
    const std::vector<Case> cases = {
        {"[MOTD]Survival[/MOTD][AD]51234[/AD]", Announcement{"Survival", 51234}},
        {"[MOTD]  spaced name [/MOTD][AD]1[/AD]", Announcement{"  spaced name ", 1}},
        {"[AD] 25565 [/AD][MOTD][/MOTD]", Announcement{"", 25565}},  // port first, empty name
        {"[MOTD]a[/MOTD][AD]0[/AD]", Announcement{"a", 0}},
        {"[MOTD]a[/MOTD][AD]65535[/AD]", Announcement{"a", 65535}},
        {"junk[MOTD]名字 §a彩色[/MOTD]junk[AD]7[/AD]junk", Announcement{"名字 §a彩色", 7}},
        {"[MOTD][AD]5[/AD][/MOTD]", Announcement{"[AD]5[/AD]", 5}},  // "[AD]" is looked for in the whole text
        {"[MOTD]a[/MOTD][AD]70000[/AD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD]-1[/AD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD]+80[/AD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD]80x[/AD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD][/AD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD]99999999999999999999[/AD]", std::nullopt},
        {"[MOTD]a[/MOTD]", std::nullopt},
        {"[MOTD]a[/MOTD][AD]80", std::nullopt},
        {"[MOTD]a[AD]80[/AD]", std::nullopt},
        {"[/MOTD][MOTD]a[AD]80[/AD]", std::nullopt},  // no "[/MOTD]" after "[MOTD]"
        {"", std::nullopt},
    };
    // Each failure prints the text of its case, so the failing input is named.
    for (const auto& c : cases) EXPECT_EQ(parse_lan_announcement(c.text), c.expected) << c.text;

    const Announcement room{"Quarn 联机房间", 25565};
    // Writing and then reading a room gives the same room back, non-ASCII name included.
    EXPECT_EQ(lan_announcement(room), "[MOTD]Quarn 联机房间[/MOTD][AD]25565[/AD]");
    EXPECT_EQ(parse_lan_announcement(lan_announcement(room)), room);
}

struct FakeClock {
    // The counter sits behind a shared_ptr, so the lambda from fn() and the test read one atomic:
    // advancing *clock.now moves the table's clock without a call into the table.
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
    LanRooms::Clock fn() const {
        return [n = now] { return n->load(); };
    }
};

TEST(LanRooms, KeysRoomsBySenderAndPortAndRenewsThem) {
    FakeClock clock;
    LanRooms rooms(clock.fn());
    // The start time, which every first hearing stamps as last_seen.
    const std::uint64_t t = *clock.now;
    EXPECT_TRUE(rooms.heard("192.168.1.20", "[MOTD]Survival[/MOTD][AD]51234[/AD]"));
    EXPECT_TRUE(rooms.heard("192.168.1.20", "[MOTD]Creative[/MOTD][AD]51235[/AD]"));
    // One sender announcing two ports gives two rooms, each addressed as host:port.
    EXPECT_EQ(rooms.current(), (std::vector<LanRoom>{{"192.168.1.20:51234", "Survival", "192.168.1.20", 51234, t},
                                                     {"192.168.1.20:51235", "Creative", "192.168.1.20", 51235, t}}));
    *clock.now += 5;
    // Heard again five seconds later, the known room takes the new name and a last_seen of t + 5
    // instead of becoming a third entry; the other room keeps t.
    EXPECT_TRUE(rooms.heard("192.168.1.20", "[MOTD]Survival renamed[/MOTD][AD]51234[/AD]"));
    const auto now = rooms.current();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0], (LanRoom{"192.168.1.20:51234", "Survival renamed", "192.168.1.20", 51234, t + 5}));
    EXPECT_EQ(now[1].last_seen, t);

    // Converting a room to JSON gives these fields in this order, with last_seen as a plain
    // number.
    json j = now[0];
    EXPECT_EQ(j.dump(), R"({"address":"192.168.1.20:51234","motd":"Survival renamed","host":"192.168.1.20","port":51234,)"
                        R"("last_seen":)" + std::to_string(t + 5) + "}");
}

TEST(LanRooms, HostileDatagramsMakeNoRoom) {
    FakeClock clock;
    LanRooms rooms(clock.fn());
    std::string junk(1024, '\0');
    // Multiplying by the odd 131 modulo 256 makes every byte value turn up, NUL and high bytes
    // included.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) & 0xff);
    // The explicit length of 28 keeps the NUL after "[MOTD]", where the string would otherwise
    // end; the port "x1" is not digits either.
    const std::string hostile[] = {
        "[MOTD]no port[/MOTD]",
        "[MOTD]too big[/MOTD][AD]70000[/AD]",
        junk,
        std::string("[MOTD]\0nul[/MOTD][AD]x1[/AD]", 28),
        "",
    };
    for (const auto& d : hostile) EXPECT_FALSE(rooms.heard("10.0.0.9", d));
    EXPECT_TRUE(rooms.current().empty());

    // Invalid UTF-8 in a name is kept as replacement characters, never as raw bytes.
    EXPECT_TRUE(rooms.heard("10.0.0.9", "[MOTD]\xff\xfe[/MOTD][AD]9[/AD]"));
    const auto listed = rooms.current();
    ASSERT_EQ(listed.size(), 1u);
    // Each invalid byte becomes one U+FFFD.
    EXPECT_EQ(listed[0].motd, "\uFFFD\uFFFD");
}

TEST(LanRooms, ARoomExpiresElevenSecondsAfterItWasLastHeard) {
    FakeClock clock;
    LanRooms rooms(clock.fn());
    // Heard at t, the room is still listed at t + 10 and gone at t + 11.
    rooms.heard("192.168.1.20", "[MOTD]w[/MOTD][AD]1[/AD]");
    *clock.now += 10;
    EXPECT_EQ(rooms.current().size(), 1u);
    *clock.now += 1;
    EXPECT_TRUE(rooms.current().empty());

    // A clock that went back does not make a room older.
    rooms.heard("192.168.1.20", "[MOTD]w[/MOTD][AD]1[/AD]");
    *clock.now -= 100;
    // Heard at t + 11 and then read at t - 89, the room would have a negative age; it counts as
    // fresh, not as expired.
    EXPECT_EQ(rooms.current().size(), 1u);
}

TEST(LanRooms, AFloodCannotGrowTheTableWithoutBound) {
    FakeClock clock;
    LanRooms rooms(clock.fn());
    // Two thousand distinct ports from one sender, each asking for a new room.
    for (int port = 1; port <= 2000; ++port)
        rooms.heard("10.0.0.9", "[MOTD]flood[/MOTD][AD]" + std::to_string(port) + "[/AD]");
    // The table stops growing at kCapacity, however many rooms are heard.
    EXPECT_EQ(rooms.current().size(), LanRooms::kCapacity);
    // Known rooms are still renewed; once the flood has expired there is room again.
    *clock.now += 11;
    // Eleven seconds on, every flood entry is past its lifetime, so the new sender's room is
    // admitted and is the only one listed.
    rooms.heard("192.168.1.20", "[MOTD]real[/MOTD][AD]25565[/AD]");
    const auto listed = rooms.current();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].motd, "real");
}

}  // namespace
}  // namespace quarn::server
