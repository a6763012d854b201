#pragma once
// LAN rooms: the game announces a world opened to the local network with small UDP datagrams
// "[MOTD]<name>[/MOTD][AD]<port>[/AD]" to a multicast group; the rooms heard that way are kept
// in a table until they fall silent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::server {

inline constexpr std::string_view kDefaultRoomName = "Quarn 联机房间";

// One room heard on the network. `address` ("<host>:<port>") is its key in the table.
struct LanRoom {
    std::string address;
    std::string motd;
    std::string host;
    std::uint16_t port = 0;
    std::uint64_t last_seen = 0;  // whole seconds since 1970

    bool operator==(const LanRoom&) const = default;
};
QUARN_RECORD(LanRoom, address, motd, host, port, last_seen)

// A room name and the port of its game, as announced.
struct Announcement {
    std::string name;
    std::uint16_t port = 0;

    bool operator==(const Announcement&) const = default;
};

// The name is the text between the first "[MOTD]" and the next "[/MOTD]" (untrimmed, possibly
// empty); the port the trimmed text between the first "[AD]" anywhere and the next "[/AD]",
// a decimal number from 0 to 65535. Anything else is not an announcement.
std::optional<Announcement> parse_lan_announcement(std::string_view text);
std::string lan_announcement(const Announcement& room);

// Whole seconds since 1970, 0 if the clock reads earlier.
std::uint64_t now_secs();

// The table of rooms heard, safe from any thread. The clock is injectable for tests.
class LanRooms {
public:
    using Clock = std::function<std::uint64_t()>;
    static constexpr std::uint64_t kExpirySecs = 11;
    // More rooms than this are not kept (a flood of forged announcements cannot grow the table
    // without bound); a full table first drops the rooms that have expired.
    static constexpr std::size_t kCapacity = 256;

    explicit LanRooms(Clock clock = now_secs) : clock_(std::move(clock)) {}

    // One datagram from an IPv4 sender: an announcement adds the room "<sender>:<port>" or
    // renews it (taking the latest name); anything else is ignored. Answers whether it was one.
    bool heard(std::string_view sender_ip, std::string_view datagram);

    // Drops the rooms not heard for 11 s or more and answers the others, by address.
    std::vector<LanRoom> current();

private:
    void drop_expired(std::uint64_t now);

    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, LanRoom, std::less<>> rooms_;
};

}  // namespace quarn::server
