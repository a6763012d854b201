// A world backup through `quarn invoke backup_save` beside `zip -0 -r -q` of the same world.
//
//     quarn_bench_backup [--dir FOLDER] [--runs N] [--quarn PATH]
//
// The world (64 region files of 4 MiB that do not compress, and 16 MiB of level data that
// does: 64 player and data files of 256 KiB of repetitive records) is generated once under
// FOLDER/backup-root (default: the temporary folder). Runs alternate between the two. Exits 1
// when the backup fails `unzip -t` or quarn's peak resident size reaches 64 MiB. --quarn measures
// another build of the program (an earlier one, say) in place of this one.

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace quarn::bench;

namespace {

constexpr int kRegions = 64;
constexpr std::size_t kRegionBytes = 4u << 20;
constexpr int kDataFiles = 64;
constexpr std::size_t kDataBytes = 256u << 10;
constexpr double kPeakLimitMib = 64;

// Records that repeat with small differences, as uncompressed NBT and JSON data do.
std::string level_data(std::mt19937_64& rng, std::size_t n) {
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n)
        s += "{\"x\":" + std::to_string(rng() % 4096) + ",\"y\":" + std::to_string(rng() % 320) + ",\"block\":\"minecraft:" +
             (rng() % 3 ? "stone" : "deepslate") + "\"}\n";
    s.resize(n);
    return s;
}

void make_world(const fs::path& root) {
    const fs::path world = root / "versions/bench/saves/World";
    if (fs::exists(root / ".generated")) return;
    fs::remove_all(root);
    std::mt19937_64 rng(7);
    put_file(root / "versions/bench/bench.json", R"({"id": "bench"})");
    for (int i = 0; i < kRegions; ++i)
        put_file(world / "region" / ("r." + std::to_string(i % 8) + "." + std::to_string(i / 8) + ".mca"),
                 random_bytes(rng, kRegionBytes));
    for (int i = 0; i < kDataFiles; ++i)
        put_file(world / (i % 2 ? "playerdata" : "data") / ("d" + std::to_string(i) + ".json"), level_data(rng, kDataBytes));
    put_file(root / ".generated", "");
}

std::uintmax_t newest_backup_size(const fs::path& backups, fs::path* which) {
    std::uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(backups)) {
        size = e.file_size();
        *which = e.path();
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "quarn-bench-backup";
    int runs = 5;
    std::string quarn = QUARN_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--quarn") quarn = argv[i + 1];
    }
    const fs::path root = dir / "backup-root", saves = root / "versions/bench/saves";
    make_world(root);
    const std::string args = R"({"root":")" + root.string() + R"(","id":"bench","save_name":"World"})";
    const fs::path plain = dir / "plain.zip";
    // The backup opens its folder afterwards; here that is a line in a file, not a file manager.
    ::setenv("QUARN_OPEN_DOUBLE", (dir / "opened.txt").c_str(), 1);

    std::vector<double> ours, floor;
    double peak = 0;
    std::uintmax_t our_size = 0, plain_size = 0;
    fs::path archive;
    (void)run_child({"zip", "-0", "-r", "-q", plain.string(), "World"});  // page cache warm
    for (int r = 0; r < runs; ++r) {
        fs::remove(plain);
        fs::current_path(saves);
        const Finished z = run_child({"zip", "-0", "-r", "-q", plain.string(), "World"});
        floor.push_back(z.seconds);
        plain_size = fs::file_size(plain);

        fs::remove_all(root / "backups");
        const Finished f = run_child({quarn, "invoke", "backup_save", args});
        if (f.status != 0 || z.status != 0) {
            std::cerr << "a backup failed (quarn " << f.status << ", zip " << z.status << ")\n";
            return 2;
        }
        ours.push_back(f.seconds);
        peak = std::max(peak, f.peak_mib);
        our_size = newest_backup_size(root / "backups", &archive);
    }
    const double mib = (static_cast<double>(kRegions) * kRegionBytes + static_cast<double>(kDataFiles) * kDataBytes) / (1 << 20);
    std::printf("world: %.0f MiB (%d MiB region data, %d MiB level data that compresses)\n", mib,
                static_cast<int>(kRegions * kRegionBytes >> 20), static_cast<int>(kDataFiles * kDataBytes >> 20));
    std::printf("zip -0 -r:    %.3f s (median of %d), archive %.1f MiB\n", median(floor), runs, plain_size / 1048576.0);
    std::printf("backup_save:  %.3f s (median of %d), archive %.1f MiB, peak RSS %.1f MiB\n", median(ours), runs,
                our_size / 1048576.0, peak);
    std::printf("ratio: %.2fx of zip -0\n", median(ours) / median(floor));
    const Finished test = run_child({"unzip", "-tq", archive.string()});
    fs::remove(plain);
    if (test.status != 0) {
        std::printf("FAIL: unzip -t refuses the backup\n");
        return 1;
    }
    if (peak >= kPeakLimitMib) {
        std::printf("FAIL: peak resident size reached %.0f MiB\n", kPeakLimitMib);
        return 1;
    }
    return 0;
}
