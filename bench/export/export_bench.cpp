// A pack export through `quarn invoke export_pack` beside `zip -0 -r -q` and `zip -1 -r -q` of the
// same folders.
//
//     quarn_bench_export [--dir FOLDER] [--runs N] [--mods N] [--configs N] [--compressible 1]
//                        [--quarn PATH]
//
// The instance (N mods of 200-400 KiB of bytes that do not compress, as jars are, or with
// --compressible 1 that do, as jars of stored classes, and N config files of 200 B to 16 KiB of
// text in a few sub-folders) is generated once under
// FOLDER/export-root (default: the temporary folder). Runs alternate between the three, so all
// see the same machine. Exits 1 when the export fails `unzip -t`, holds another number of
// entries than the folders' files and its manifest, or quarn's peak resident size reaches 64 MiB.
// --quarn measures another build of the program (an earlier one, say) in place of this one.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace quarn::bench;

namespace {

constexpr double kPeakLimitMib = 64;

// Settings as mods write them: keys, values and comments that repeat with small differences.
std::string config_text(std::mt19937_64& rng, std::size_t n) {
    static const char* const kKeys[] = {"enabled", "maxDistance", "renderScale", "spawnWeight", "tickInterval",
                                        "showTooltip", "biomeBlacklist", "particleCount"};
    std::string s = "# Configuration file\n\n[general]\n";
    while (s.size() < n) {
        const char* key = kKeys[rng() % std::size(kKeys)];
        s += "\t# " + std::string(key) + " (default: " + std::to_string(rng() % 64) + ")\n\t" + key + " = " +
             std::to_string(rng() % 100000) + "\n";
        if (rng() % 8 == 0) s += "\n[section_" + std::to_string(rng() % 32) + "]\n";
    }
    s.resize(n);
    return s;
}

// Bytes as a jar whose classes are stored rather than deflated holds: names and descriptors of a
// constant pool that repeat with small differences, between short runs of code.
std::string class_bytes(std::mt19937_64& rng, std::size_t n) {
    static const char* const kNames[] = {"net/minecraft/world/level/block/", "Lnet/minecraft/core/BlockPos;",
                                         "(Lnet/minecraft/world/entity/Entity;)V", "getDefaultState", "java/lang/Object",
                                         "Lcom/example/mod/registry/ModItems;", "<init>", "(IIZ)Ljava/util/List;",
                                         "onInitializeClient", "RuntimeVisibleAnnotations"};
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) {
        s += kNames[rng() % std::size(kNames)];
        s += std::to_string(rng() % 512);
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) s += static_cast<char>(rng());
    }
    s.resize(n);
    return s;
}

struct Counts {
    int mods = 300, configs = 300;
    bool compressible = false;  // mods whose bytes compress, as jars of stored classes
};

void make_instance(const fs::path& root, const Counts& n) {
    const std::string stamp = std::to_string(n.mods) + " " + std::to_string(n.configs) + (n.compressible ? " compressible" : "");
    if (std::ifstream in(root / ".generated"); in) {
        std::string had;
        std::getline(in, had);
        if (had == stamp) return;
    }
    fs::remove_all(root);
    std::mt19937_64 rng(11);
    const fs::path game = root / "versions/bench";
    put_file(game / "bench.json", R"({"id": "bench", "inheritsFrom": "1.20.1"})");
    for (int i = 0; i < n.mods; ++i)
        put_file(game / "mods" / ("mod-" + std::to_string(i) + ".jar"),
                 n.compressible ? class_bytes(rng, (200u << 10) + rng() % (200u << 10))
                                : random_bytes(rng, (200u << 10) + rng() % (200u << 10)));
    for (int i = 0; i < n.configs; ++i) {
        const std::string sub = i % 3 == 0 ? "" : "mod" + std::to_string(i % 40) + "/";
        put_file(game / "config" / (sub + "settings-" + std::to_string(i) + ".toml"),
                 config_text(rng, 200 + rng() % (16u << 10)));
    }
    put_file(root / ".generated", stamp);
}

// The entries of an archive, as `unzip -Z1` lists them.
std::size_t entry_count(const fs::path& archive, const fs::path& scratch) {
    const fs::path listing = scratch / "entries.txt";
    const int fd = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    (void)run_child({"unzip", "-Z1", archive.string()}, fd);
    ::close(fd);
    std::ifstream in(listing);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += !line.empty();
    fs::remove(listing);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "quarn-bench-export";
    int runs = 5;
    Counts n;
    std::string quarn = QUARN_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--mods") n.mods = std::max(0, std::atoi(argv[i + 1]));
        else if (a == "--configs") n.configs = std::max(0, std::atoi(argv[i + 1]));
        else if (a == "--quarn") quarn = argv[i + 1];
        else if (a == "--compressible") n.compressible = std::string_view(argv[i + 1]) != "0";
    }
    const fs::path root = dir / "export-root", game = root / "versions/bench";
    make_instance(root, n);
    const std::string args = R"({"root":")" + root.string() + R"(","id":"bench"})";
    const fs::path plain = dir / "plain.zip", archive = root / "exports/bench.quarn.zip";
    // The export opens its folder afterwards; here that is a line in a file, not a file manager.
    ::setenv("QUARN_OPEN_DOUBLE", (dir / "opened.txt").c_str(), 1);

    std::vector<double> ours, ours_cpu, floor, floor_cpu, fast, fast_cpu;
    double peak = 0;
    std::uintmax_t our_size = 0, plain_size = 0, fast_size = 0;
    fs::current_path(game);
    (void)run_child({"zip", "-0", "-r", "-q", plain.string(), "mods", "config"});  // page cache warm
    for (int r = 0; r < runs; ++r) {
        fs::remove(plain);
        const Finished z = run_child({"zip", "-0", "-r", "-q", plain.string(), "mods", "config"});
        plain_size = fs::file_size(plain);
        fs::remove(plain);
        const Finished z1 = run_child({"zip", "-1", "-r", "-q", plain.string(), "mods", "config"});
        fast_size = fs::file_size(plain);
        fs::remove(archive);
        const Finished f = run_child({quarn, "invoke", "export_pack", args});
        if (f.status != 0 || z.status != 0 || z1.status != 0) {
            std::cerr << "an archive failed (quarn " << f.status << ", zip " << z.status << ", zip -1 " << z1.status << ")\n";
            return 2;
        }
        floor.push_back(z.seconds);
        floor_cpu.push_back(z.cpu_seconds);
        fast.push_back(z1.seconds);
        fast_cpu.push_back(z1.cpu_seconds);
        ours.push_back(f.seconds);
        ours_cpu.push_back(f.cpu_seconds);
        peak = std::max(peak, f.peak_mib);
        our_size = fs::file_size(archive);
    }
    std::printf("instance: %d mods (200-400 KiB %s), %d config files (200 B-16 KiB of text)\n", n.mods,
                n.compressible ? "that compress, as stored classes" : "that do not compress", n.configs);
    std::printf("zip -0 -r:    %.3f s, %.3f s CPU (medians of %d), archive %.1f MiB\n", median(floor), median(floor_cpu),
                runs, plain_size / 1048576.0);
    std::printf("zip -1 -r:    %.3f s, %.3f s CPU (medians of %d), archive %.1f MiB\n", median(fast), median(fast_cpu),
                runs, fast_size / 1048576.0);
    std::printf("export_pack:  %.3f s, %.3f s CPU (medians of %d), archive %.1f MiB, peak RSS %.1f MiB\n", median(ours),
                median(ours_cpu), runs, our_size / 1048576.0, peak);
    std::printf("ratio: %.2fx of zip -0 (wall), %.2fx (CPU); %.2fx of zip -1 (wall), %.2fx (CPU), %.3fx its size\n",
                median(ours) / median(floor), median(ours_cpu) / median(floor_cpu), median(ours) / median(fast),
                median(ours_cpu) / median(fast_cpu), static_cast<double>(our_size) / static_cast<double>(fast_size));
    const Finished test = run_child({"unzip", "-tq", archive.string()});
    const std::size_t entries = entry_count(archive, dir);
    fs::remove(plain);
    if (test.status != 0) {
        std::printf("FAIL: unzip -t refuses the export\n");
        return 1;
    }
    if (entries != static_cast<std::size_t>(n.mods + n.configs + 1)) {
        std::printf("FAIL: the export holds %zu entries, not %d\n", entries, n.mods + n.configs + 1);
        return 1;
    }
    if (peak >= kPeakLimitMib) {
        std::printf("FAIL: peak resident size reached %.0f MiB\n", kPeakLimitMib);
        return 1;
    }
    return 0;
}
