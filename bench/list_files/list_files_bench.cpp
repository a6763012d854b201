// The mods listing of instances with many large jars: `quarn invoke list_files` on 100, 300 and
// 1000 generated jars (1-50 MiB, 2,000-6,000 entries each, a 256x256 PNG icon of about 32 KB and
// Fabric metadata) beside the floor program (FLOOR FOLDER: reads each jar's directory, metadata
// and icon), with wall time, processor time, peak RSS and the output's size: the first listing
// (nothing recorded of the jars yet) and the warm one, and each one's wall and processor time
// over the floor's; --cold adds one with the jars dropped from the page cache. The jars are
// written sparse: the large entry of each is a hole on disk. The list sends icons at the size it
// shows them, so the icons here are real pictures larger than that. --small lists 1,000, 4,000
// and 16,000 small jars instead (20 entries and a 32x32 icon each), where what the listing does
// per jar beside reading it shows.
//   quarn_bench_list_files --quarn PATH --floor FLOOR [--dir FOLDER] [--jars 100,300,1000] [--runs N] [--cold] [--small]

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace quarn::bench;

namespace {

struct Central {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string local_header(const Central& c) {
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

void put32be(std::string& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string png_chunk(const char* type, const std::string& data) {
    std::string c;
    put32be(c, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    c += typed;
    put32be(c, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
    return c;
}

// A mod icon as mods ship them: a real RGBA PNG (gradients, squares and some noise, rows
// filtered), different for each mod; at 256x256 about 32 KB.
std::string png_icon(std::mt19937_64& rng, int side) {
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
std::uint32_t crc_of_zeros(std::uint64_t n) {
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
void make_instance(const fs::path& root, int jars, bool small) {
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

void drop_from_cache(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct Listing {
    Finished run;
    std::uintmax_t reply_bytes = 0;
};

// Runs `args` with its standard output in `out`.
Listing run_to(const std::vector<std::string>& args, const fs::path& out) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const Finished run = run_child(args, fd);
    ::close(fd);
    return {run, fs::file_size(out)};
}

Listing list(const std::string& quarn, const fs::path& root, const fs::path& out) {
    const std::string args = R"({"root":")" + root.string() + R"(","id":"bench","kind":"mods"})";
    return run_to({quarn, "invoke", "list_files", args}, out);
}

// The listing's record of what it read of each jar, dropped so that every jar is read again.
void forget_listing(const fs::path& root) { fs::remove(root / "versions/bench/.quarn-mods-cache"); }

struct Figures {
    double median = 0, cpu = 0, peak_mib = 0;
    std::uintmax_t reply = 0;
    bool ok = true;
};

template <class Run>
Figures repeat(int runs, Run run) {
    Figures f;
    std::vector<double> times, cpu;
    for (int i = 0; i < runs; ++i) {
        const Listing l = run();
        times.push_back(l.run.seconds);
        cpu.push_back(l.run.cpu_seconds);
        f.peak_mib = std::max(f.peak_mib, l.run.peak_mib);
        f.reply = l.reply_bytes;
        f.ok = f.ok && l.run.status == 0;
    }
    f.median = median(times);
    f.cpu = median(cpu);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::string quarn = "quarn", floor_program;
    fs::path dir;
    std::vector<int> counts = {100, 300, 1000};
    int runs = 5;
    bool cold = false, small = false, counts_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cold" || a == "--small") {
            (a == "--cold" ? cold : small) = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string v = argv[++i];
        if (a == "--quarn") quarn = v;
        else if (a == "--floor") floor_program = v;
        else if (a == "--dir") dir = v;
        else if (a == "--runs") runs = std::stoi(v);
        else if (a == "--jars") {
            counts_given = true;
            counts.clear();
            for (std::size_t at = 0; at < v.size();) {
                const auto comma = std::min(v.find(',', at), v.size());
                counts.push_back(std::stoi(v.substr(at, comma - at)));
                at = comma + 1;
            }
        }
    }
    if (small && !counts_given) counts = {1000, 4000, 16000};
    const bool temporary = dir.empty();
    if (temporary) dir = fs::temp_directory_path() / ("quarn-bench-list-files-" + std::to_string(::getpid()));
    const Finished baseline = run_child({quarn, "invoke", "default_root", "{}"});
    std::printf("program start alone (invoke default_root): %.3f s\n", baseline.seconds);
    std::printf("%6s | %-36s | %-36s | %-36s | %s\n", "jars", "floor (C: directory, metadata, icon)",
                "first listing (nothing recorded)", "warm listing", "warm / floor");
    bool ok = true;
    double worst_rss = 0;
    for (const int jars : counts) {
        const fs::path root = dir / ((small ? "small-" : "root-") + std::to_string(jars)), mods = root / "versions/bench/mods";
        if (!fs::exists(mods) || std::distance(fs::directory_iterator(mods), fs::directory_iterator()) != jars) {
            fs::remove_all(root);
            make_instance(root, jars, small);
        }
        const fs::path out = dir / "reply.json";
        if (cold) {
            forget_listing(root);
            drop_from_cache(mods);
            const Listing c = list(quarn, root, out);
            std::printf("%6d | cold: %.3f s, peak RSS %.1f MiB, cpu %.2f s\n", jars, c.run.seconds, c.run.peak_mib,
                        c.run.cpu_seconds);
        }
        // Page cache warm for all three.
        (void)run_to({floor_program, mods.string()}, out);
        const Figures floor = repeat(runs, [&] { return run_to({floor_program, mods.string()}, out); });
        const Figures first = repeat(runs, [&] {
            forget_listing(root);
            return list(quarn, root, out);
        });
        const Figures warm = repeat(runs, [&] { return list(quarn, root, out); });
        auto cell = [](const Figures& f) {
            char b[96];
            std::snprintf(b, sizeof b, "%.3f s (cpu %.2f) %5.1f MiB, %4.1f MiB out", f.median, f.cpu, f.peak_mib,
                          f.reply / 1048576.0);
            return std::string(b);
        };
        std::printf("%6d | %-36s | %-36s | %-36s | %.1fx, cpu %.1fx (first %.1fx, cpu %.1fx)\n", jars, cell(floor).c_str(),
                    cell(first).c_str(), cell(warm).c_str(), warm.median / floor.median, warm.cpu / floor.cpu,
                    first.median / floor.median, first.cpu / floor.cpu);
        std::fflush(stdout);
        ok = ok && floor.ok && first.ok && warm.ok;
        worst_rss = std::max({worst_rss, first.peak_mib, warm.peak_mib});
    }
    std::printf("(medians of %d runs; wall time, processor time, peak RSS and output size per cell)\n", runs);
    if (temporary) fs::remove_all(dir);
    if (!ok) {
        std::cerr << "a listing failed\n";
        return 1;
    }
    if (worst_rss >= 256) {
        std::cerr << "peak RSS reached 256 MiB\n";
        return 1;
    }
    return 0;
}
