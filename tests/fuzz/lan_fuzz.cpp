// Fuzz target: datagrams heard on the LAN group, read the way the LAN service reads them. The
// input is a run of records: one byte for the sender (the last part of its IPv4 address), one
// for the seconds gone by since the record before, two for the datagram's length (big-endian)
// and the datagram. Each datagram is an announcement or nothing; the table of rooms stays
// within its capacity, keyed by sender and port, without rooms that have fallen silent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/lan.hpp"
#include "util/text.hpp"

namespace {

using namespace quarn::server;

// The largest datagram the service reads; a longer one is dropped before it is parsed.
constexpr std::size_t kLargestDatagram = 1024;

void check_announcement(std::string_view datagram) {
    const auto room = parse_lan_announcement(quarn::utf8_lossy(datagram));
    if (!room) return;
    // An announcement written from what was read reads the same, unless the name itself holds
    // the port's marker.
    if (room->name.find("[AD]") == std::string::npos && parse_lan_announcement(lan_announcement(*room)) != room)
        std::abort();
}

void check_table(LanRooms& rooms, std::uint64_t now) {
    const auto current = rooms.current();
    if (current.size() > LanRooms::kCapacity) std::abort();
    for (const auto& room : current) {
        if (room.address != room.host + ":" + std::to_string(room.port)) std::abort();
        if (room.last_seen > now || now - room.last_seen >= LanRooms::kExpirySecs) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t now = 1'700'000'000;
    LanRooms rooms([&now] { return now; });
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 4) check_announcement(in);
    while (in.size() >= 4) {
        const auto sender = static_cast<std::uint8_t>(in[0]);
        now += static_cast<std::uint8_t>(in[1]);
        std::size_t length = static_cast<std::uint8_t>(in[2]) << 8 | static_cast<std::uint8_t>(in[3]);
        in.remove_prefix(4);
        if (length > in.size()) length = in.size();
        const std::string_view datagram = in.substr(0, length);
        in.remove_prefix(length);

        check_announcement(datagram);
        if (datagram.size() > kLargestDatagram) continue;
        const std::string ip = "192.168.1." + std::to_string(sender);
        const bool heard = rooms.heard(ip, datagram);
        if (heard != parse_lan_announcement(quarn::utf8_lossy(datagram)).has_value()) std::abort();
        check_table(rooms, now);
    }
    return 0;
}
