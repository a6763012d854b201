/*
 * Parses and formats LAN room announcements and keeps the table of rooms heard, keyed by sender
 * and port. heard parses each datagram and adds or renews its room under the mutex. current drops
 * silent rooms before copying the rest out in key order. Both read the injected clock once, before
 * taking the lock.
 */
#include <chrono>

#include "server/lan.hpp"
#include "util/text.hpp"

namespace quarn::server {

std::optional<Announcement> parse_lan_announcement(std::string_view text) {
    constexpr std::string_view motd_open = "[MOTD]", motd_close = "[/MOTD]", ad_open = "[AD]", ad_close = "[/AD]";
    const auto m = text.find(motd_open);
    // The closing tag is searched only after the opening one, so "[/MOTD]x[MOTD]" has no name.
    if (m == std::string_view::npos) return std::nullopt;
    const std::string_view after_motd = text.substr(m + motd_open.size());
    const auto m_end = after_motd.find(motd_close);
    if (m_end == std::string_view::npos) return std::nullopt;

    // The port tags are searched from the start of the whole text, so they may come before the
    // name: "[AD] 25565 [/AD][MOTD]Hi[/MOTD]" gives name "Hi" and port 25565 after trimming.
    const auto a = text.find(ad_open);
    if (a == std::string_view::npos) return std::nullopt;
    const std::string_view after_ad = text.substr(a + ad_open.size());
    const auto a_end = after_ad.find(ad_close);
    if (a_end == std::string_view::npos) return std::nullopt;

    // A port text that parse_u16 does not accept makes the whole datagram not an announcement.
    const auto port = parse_u16(trim_unicode(after_ad.substr(0, a_end)));
    if (!port) return std::nullopt;
    return Announcement{std::string(after_motd.substr(0, m_end)), *port};
}

std::string lan_announcement(const Announcement& room) {
    return "[MOTD]" + room.name + "[/MOTD][AD]" + std::to_string(room.port) + "[/AD]";
}

std::uint64_t now_secs() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock before 1970 gives a negative count, which would wrap to a huge unsigned value, so it
    // is clamped to 0.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool LanRooms::heard(std::string_view sender_ip, std::string_view datagram) {
    auto room = parse_lan_announcement(utf8_lossy(datagram));
    if (!room) return false;
    // The key joins the sender's IP and the announced port, so two games on one host stay apart
    // while one game announcing again renews a single entry.
    std::string key = std::string(sender_ip) + ":" + std::to_string(room->port);
    const std::uint64_t now = clock_();
    std::lock_guard lock(mutex_);
    if (auto it = rooms_.find(key); it != rooms_.end()) {
        it->second.motd = std::move(room->name);
        it->second.last_seen = now;
        return true;
    }
    // At capacity, expired rooms are dropped first. If the table is still full, the new room is
    // not kept, yet the datagram still counts as an announcement.
    if (rooms_.size() >= kCapacity) drop_expired(now);
    if (rooms_.size() >= kCapacity) return true;
    LanRoom r{key, std::move(room->name), std::string(sender_ip), room->port, now};
    rooms_.emplace(std::move(key), std::move(r));
    return true;
}

std::vector<LanRoom> LanRooms::current() {
    const std::uint64_t now = clock_();
    std::lock_guard lock(mutex_);
    drop_expired(now);
    std::vector<LanRoom> out;
    out.reserve(rooms_.size());
    for (const auto& [key, room] : rooms_) out.push_back(room);
    return out;
}

void LanRooms::drop_expired(std::uint64_t now) {
    std::erase_if(rooms_, [now](const auto& entry) {
        const std::uint64_t seen = entry.second.last_seen;
        // Elapsed time is clamped at 0 when the clock went backwards, so such a room is kept. With
        // kExpirySecs of 11, a room last seen at 100 is dropped once now reaches 111.
        return (now > seen ? now - seen : 0) >= kExpirySecs;
    });
}

}  // namespace quarn::server
