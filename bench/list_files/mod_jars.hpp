#pragma once
// Instances of generated mod jars for the benchmarks that list them (bench/list_files,
// bench/ws_answer): stored-only jars with Fabric metadata and a real PNG icon, written by hand so
// that the large entry of a large jar can be a hole on disk.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace quarn::bench::jars {

namespace fs = std::filesystem;

struct Central {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

inline void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
inline void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string local_header(const Central& c) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, 0);  // stored
    put16(h, 0);
    put16(h, 0x21);
    put32(h, c.crc);
    put32(h, c.size);
    put32(h, c.size);
    put16(h, static_cast<std::uint16_t>(c.name.size()));
    put16(h, 0);
    return h + c.name;
}

// A stored-only ZIP written by hand so that the large entry can be a hole.
class SparseZip {
public:
    explicit SparseZip(const fs::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    ~SparseZip() { ::close(fd_); }

    void add(const std::string& name, const std::string& data) {
        Central c{name, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                  static_cast<std::uint32_t>(data.size()), pos_};
        write(local_header(c));
        write(data);
        entries_.push_back(std::move(c));
    }

    // `size` zero bytes, left as a hole.
    void add_zeros(const std::string& name, std::uint32_t size, std::uint32_t crc_of_zeros) {
        Central c{name, crc_of_zeros, size, pos_};
        write(local_header(c));
        pos_ += size;
        ::lseek(fd_, pos_, SEEK_SET);
        entries_.push_back(std::move(c));
    }

    void finish() {
        std::string dir;
        for (const auto& c : entries_) {
            put32(dir, 0x02014b50);
            put16(dir, 20);
            put16(dir, 20);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0x21);
            put32(dir, c.crc);
            put32(dir, c.size);
            put32(dir, c.size);
            put16(dir, static_cast<std::uint16_t>(c.name.size()));
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put32(dir, 0);
            put32(dir, c.offset);
            dir += c.name;
        }
        const std::uint32_t at = pos_;
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<std::uint16_t>(entries_.size()));
        put16(end, static_cast<std::uint16_t>(entries_.size()));
        put32(end, static_cast<std::uint32_t>(dir.size()));
        put32(end, at);
        put16(end, 0);
        write(dir + end);
    }

private:
    void write(const std::string& b) {
        if (::write(fd_, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::perror("write");
        pos_ += static_cast<std::uint32_t>(b.size());
    }
    int fd_;
    std::uint32_t pos_ = 0;
    std::vector<Central> entries_;
};

inline void put32be(std::string& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string png_chunk(const char* type, const std::string& data) {
    std::string c;
    put32be(c, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    c += typed;
    put32be(c, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
    return c;
}

// A mod icon as mods ship them: a real RGBA PNG (gradients, squares and some noise, rows
// filtered), different for each mod; at 256x256 about 32 KB.
inline std::string png_icon(std::mt19937_64& rng, int side) {
    const int shade = static_cast<int>(rng() % 256);
    std::string raw, row;
    for (int y = 0; y < side; ++y) {
        const int noise = y % 3 == 0 ? 2 : 3;
        row.clear();
        for (int x = 0; x < side; ++x) {
            const int n = static_cast<int>(rng() % noise);
            row += static_cast<char>((x + shade + n) & 255);
            row += static_cast<char>((y * 2 + n) & 255);
            row += static_cast<char>((((x / 16) ^ (y / 16)) * 9 + n) & 255);
            row += static_cast<char>(255);
        }
        raw += '\1';  // each byte less the one to its left
        for (std::size_t i = 0; i < row.size(); ++i) raw += static_cast<char>(row[i] - (i >= 4 ? row[i - 4] : 0));
    }
    uLongf packed_size = ::compressBound(raw.size());
    std::string packed(packed_size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 6);
    packed.resize(packed_size);
    std::string header;
    put32be(header, side);
    put32be(header, side);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", packed) +
           png_chunk("IEND", "");
}

// The CRC-32 of `n` zero bytes.
inline std::uint32_t crc_of_zeros(std::uint64_t n) {
    static const std::string mib(1 << 20, '\0');
    static const uLong block = ::crc32(0, reinterpret_cast<const Bytef*>(mib.data()), mib.size());
    uLong crc = 0;
    for (std::uint64_t i = 0; i < n / mib.size(); ++i) crc = ::crc32_combine(crc, block, mib.size());
    const std::uint64_t rest = n % mib.size();
    return static_cast<std::uint32_t>(
        ::crc32_combine(crc, ::crc32(0, reinterpret_cast<const Bytef*>(mib.data()), rest), static_cast<z_off_t>(rest)));
}

// Large jars (the default): thousands of entries, a 256x256 icon and a large entry left as a
// hole. Small jars (--small): 20 entries and a 32x32 icon that the list sends as it is, for
// folders of thousands of mods, where the listing's cost per jar shows.
inline void make_instance(const fs::path& root, int jars, bool small) {
    const fs::path mods = root / "versions/bench/mods";
    fs::create_directories(mods);
    std::ofstream(root / "versions/bench/bench.json") << R"({"id":"bench","mainClass":"x","libraries":[]})";
    std::mt19937_64 rng(42);
    for (int i = 0; i < jars; ++i) {
        const std::string id = "mod" + std::to_string(i);
        SparseZip zip(mods / (id + (i % 10 == 9 ? ".jar.disabled" : ".jar")));
        const int entries = small ? 20 : 2000 + static_cast<int>(rng() % 4000);
        for (int k = 0; k < entries; ++k)
            zip.add("com/example/" + id + "/pkg" + std::to_string(k % 40) + "/Class" + std::to_string(k) + ".class",
                    random_bytes(rng, 64 + rng() % 256));
        zip.add("assets/" + id + "/icon.png", png_icon(rng, small ? 32 : 256));
        zip.add("fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"(","name":"Mod )" + std::to_string(i) +
                                       R"(","version":"1.)" + std::to_string(i) +
                                       R"(.0","description":"A generated mod","icon":"assets/)" + id + "/icon.png\"}");
        if (!small) {
            const std::uint32_t blob = static_cast<std::uint32_t>((1u << 20) + rng() % (49u << 20));
            zip.add_zeros("assets/" + id + "/blob.bin", blob, crc_of_zeros(blob));
        }
        zip.finish();
    }
}

}  // namespace quarn::bench::jars
