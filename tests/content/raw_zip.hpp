#pragma once
// Archives that no well-behaved writer makes: entry names taken byte for byte (absolute, "..",
// drive letters, backslashes), entries marked as symbolic links, sizes that are not what the data
// holds. Entries are stored unless they are given packed.

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

struct RawEntry {
    std::string name;
    std::string data;
    bool symlink = false;  // a Unix link whose target is `data`
    // When not 0: the uncompressed size the headers claim (a "zip bomb"); one that does not fit
    // 32 bits is written in a Zip64 extra field.
    std::uint64_t declared = 0;
    // `data` packed by another method than storing (8: deflated), with the CRC-32 of what it holds.
    std::uint16_t method = 0;
    std::uint32_t unpacked_crc = 0;
};

inline std::uint32_t crc32_of(const std::string& s) {
    std::uint32_t c = 0xffffffffu;
    for (const unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline std::string raw_zip(const std::vector<RawEntry>& entries) {
    auto u16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, v & 0xffff);
        u16(out, v >> 16);
    };
    std::string body, central;
    for (const RawEntry& e : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t crc = e.method ? e.unpacked_crc : crc32_of(e.data);
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const std::uint64_t claimed = e.declared ? e.declared : size;
        const bool zip64 = claimed >= 0xffffffffu;
        std::string extra;
        if (zip64) {
            u16(extra, 1), u16(extra, 16);
            u32(extra, static_cast<std::uint32_t>(claimed)), u32(extra, static_cast<std::uint32_t>(claimed >> 32));
            u32(extra, size), u32(extra, 0);
        }
        const std::uint32_t version = zip64 ? 45 : 20;
        u32(body, 0x04034b50);
        u16(body, version), u16(body, 0), u16(body, e.method), u16(body, 0), u16(body, 0x21);
        u32(body, crc), u32(body, zip64 ? 0xffffffffu : size);
        u32(body, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(claimed));
        u16(body, static_cast<std::uint32_t>(e.name.size())), u16(body, static_cast<std::uint32_t>(extra.size()));
        body += e.name + extra + e.data;

        u32(central, 0x02014b50);
        u16(central, (3u << 8) | version);  // made by Unix
        u16(central, version), u16(central, 0), u16(central, e.method), u16(central, 0), u16(central, 0x21);
        u32(central, crc), u32(central, zip64 ? 0xffffffffu : size);
        u32(central, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(claimed));
        u16(central, static_cast<std::uint32_t>(e.name.size())), u16(central, static_cast<std::uint32_t>(extra.size()));
        u16(central, 0);
        u16(central, 0), u16(central, 0);
        const std::uint32_t mode = e.symlink ? 0120777u : 0100644u;
        u32(central, mode << 16);
        u32(central, offset);
        central += e.name + extra;
    }
    std::string out = body + central;
    u32(out, 0x06054b50);
    u16(out, 0), u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size())), u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size())), u32(out, static_cast<std::uint32_t>(body.size()));
    u16(out, 0);
    return out;
}

}  // namespace quarn::test
