// A world backup and a modpack import through `quarn invoke`, each timed with its peak memory.
//
//     quarn_bench_worlds [--dir FOLDER] [--runs N]
//
// The world (256 region files of 4 MiB of bytes that do not compress, 1 GiB in all, plus a
// level.dat) is generated once under FOLDER/world-root (default: the temporary folder). The
// pack names 300 files of 64 KiB with their SHA-1 on Modrinth's CDN, served by the loopback fake
// of Mojang's hosts that also serves the game version; it carries 300 small override files. Each import starts
// from an empty game root. Exits 1 when a peak resident size reaches 64 MiB.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using quarn::json;
using namespace quarn::bench;

namespace {

constexpr int kRegions = 256;
constexpr std::size_t kRegionBytes = 4u << 20;
constexpr int kPackFiles = 300;
constexpr std::size_t kPackFileBytes = 64u << 10;
constexpr double kPeakLimitMib = 64;

void make_world(const fs::path& root) {
    const fs::path world = root / "versions/bench/saves/World";
    if (fs::exists(root / ".generated")) return;
    std::cout << "generating a 1 GiB world under " << world << " ..." << std::endl;
    fs::remove_all(root);
    std::mt19937_64 rng(7);
    put_file(root / "versions/bench/bench.json", R"({"id": "bench"})");
    put_file(world / "level.dat", random_bytes(rng, 4096));
    for (int i = 0; i < kRegions; ++i)
        put_file(world / "region" / ("r." + std::to_string(i % 16) + "." + std::to_string(i / 16) + ".mca"),
                 random_bytes(rng, kRegionBytes));
    put_file(root / ".generated", "");
}

// The pack's files are served as Modrinth's CDN (a host a Modrinth pack may name) and its mirror,
// which is asked first, beside the game's hosts.
fs::path make_pack(quarn::test::FakeMojang& mojang, const fs::path& dir) {
    std::mt19937_64 rng(11);
    json version = mojang.sample_version("1.20.1");
    (void)version;
    json map = json::parse(std::ifstream(mojang.endpoints_file()));
    map["https://cdn.modrinth.com"] = map["https://mod.mcimirror.top"] = mojang.server().url("/mrcdn");
    std::ofstream(mojang.endpoints_file()) << map.dump();
    json files = json::array();
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < kPackFiles; ++i) {
        const std::string path = "mods/m" + std::to_string(i) + ".jar";
        const std::string bytes = random_bytes(rng, kPackFileBytes);
        mojang.server().on("/mrcdn/data/pack/" + path, quarn::test::FakeResponse::bytes(bytes));
        files.push_back({{"path", path},
                         {"downloads", {"https://cdn.modrinth.com/data/pack/" + path}},
                         {"hashes", {{"sha1", quarn::sha1_hex(bytes)}}},
                         {"fileSize", bytes.size()}});
        members.emplace_back("overrides/config/c" + std::to_string(i) + ".cfg", "value=" + std::to_string(i) + "\n");
    }
    const json index = {{"formatVersion", 1}, {"name", "Bench Pack"}, {"dependencies", {{"minecraft", "1.20.1"}}}, {"files", files}};
    members.emplace_back("modrinth.index.json", index.dump());
    const fs::path pack = dir / "bench.mrpack";
    put_file(pack, quarn::test::make_zip(members));
    return pack;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "quarn-bench-worlds";
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const fs::path world_root = dir / "world-root";
    make_world(world_root);

    std::vector<double> backup_times;
    double backup_peak = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(world_root / "backups");
        const Finished f = run_child({QUARN_BINARY, "invoke", "backup_save",
                                      json{{"root", world_root.string()}, {"id", "bench"}, {"save_name", "World"}}.dump()});
        if (f.status != 0) {
            std::cerr << "backup_save failed (status " << f.status << ")\n";
            return 2;
        }
        backup_times.push_back(f.seconds);
        backup_peak = std::max(backup_peak, f.peak_mib);
    }
    const double gib = static_cast<double>(kRegions) * kRegionBytes / (1u << 30);
    const double backup_s = median(backup_times);
    std::printf("backup of a %.2f GiB world: %.2f s (median of %d), %.0f MiB/s, peak RSS %.1f MiB\n", gib, backup_s,
                runs, gib * 1024 / backup_s, backup_peak);

    quarn::test::TempDir scratch;
    quarn::test::FakeMojang mojang(scratch / "fake");
    const fs::path pack = make_pack(mojang, scratch.path());
    std::vector<double> import_times;
    double import_peak = 0;
    for (int r = 0; r < runs; ++r) {
        const fs::path root = scratch / ("root" + std::to_string(r));
        const Finished f = run_child({QUARN_BINARY, "invoke", "import_pack",
                                      json{{"root", root.string()}, {"pack_path", pack.string()}, {"source", "official"}}.dump()});
        if (f.status != 0 || !fs::exists(root / "versions/Bench Pack/mods/m299.jar")) {
            std::cerr << "import_pack failed (status " << f.status << ")\n";
            return 2;
        }
        import_times.push_back(f.seconds);
        import_peak = std::max(import_peak, f.peak_mib);
    }
    std::printf("import of a pack of %d files (%d fetched, %d overrides): %.2f s (median of %d), peak RSS %.1f MiB\n",
                2 * kPackFiles, kPackFiles, kPackFiles, median(import_times), runs, import_peak);

    if (backup_peak >= kPeakLimitMib || import_peak >= kPeakLimitMib) {
        std::printf("FAIL: a peak resident size reached %.0f MiB\n", kPeakLimitMib);
        return 1;
    }
    return 0;
}
