// The pre-launch check of an installed version: `complete_version` over a complete instance
// with 150 libraries and 4,000 asset objects (about 300 MB), with a warm page cache: once
// without the record of verified files (every file hashed) and once with it (as on every
// start after the first), printed next to hashing only the version's jars on every core and
// `sha1sum` over all the files run in parallel on every core. The processor time of the check
// with the record (every thread's) is printed beside its floor, measured in the same run: a
// `stat` of each of the version's files and `sha1sum` of its jars. The memory of one check with
// the record (the peak resident size it adds, in a child process) is printed beside its floor:
// the asset index and the record that it reads whole.
//
//     build/bench/complete_check/bench_complete_check [--dir FOLDER] [--runs N] [--assets N] [--warm-only]
//     build/bench/complete_check/bench_complete_check --index-memory [--dir FOLDER]
//
// `--index-memory` measures the reading of the asset index alone, near its cap: the peak resident
// memory one reading adds (in a fresh process) for an index of the services' plain shape, the same
// with one character past ASCII (which the JSON library reads), an index of the most objects its
// cap can hold, and one past the cap, each printed beside the file's length.
//
// `--warm-only` leaves out what reads every file (the check without the record, the hashing of the
// jars on every core and `sha1sum` over all the files).
// The instance is generated once under FOLDER (default: the temporary folder) and reused for the
// same number of assets (4,000 unless given; 16,000 is a large modern index, 64,000 a very large
// one). Every
// Mojang address is pointed at a closed loopback port, so a request, if one were made, would
// fail the run instead of reaching the network.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/documents.hpp"
#include "install/asset_index.hpp"
#include "install/complete.hpp"
#include "install/instance_handle.hpp"
#include "install/vanilla.hpp"
#include "platform/os.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using quarn::json;
using quarn::bench::median;
using quarn::bench::put_file;
using quarn::bench::random_bytes;

namespace {

constexpr int kLibraries = 150;
int kAssets = 4000;
constexpr std::size_t kClientBytes = 24u << 20;
constexpr std::size_t kLibraryBytes = 600u << 10;
constexpr std::size_t kAssetBytes = 48u << 10;  // average; sizes vary from a quarter to 1.75 times

class QuietApp final : public quarn::App {
public:
    void emit(std::string_view, const json&) noexcept override {}
    void request_exit() noexcept override {}
};

json record(const std::string& url, const std::string& bytes) {
    return {{"url", url}, {"sha1", quarn::sha1_hex(bytes)}, {"size", bytes.size()}};
}

// Writes the instance "bench" under root unless a previous run left it complete.
void generate(const fs::path& root) {
    const fs::path marker = root / "versions/bench/.generated";
    if (fs::exists(marker)) {
        std::ifstream in(marker);
        int assets = -1;
        if (in >> assets && assets == kAssets) return;
    }
    std::cout << "generating the instance under " << root << " ..." << std::endl;
    fs::remove_all(root);
    std::mt19937_64 rng(42);

    json doc = {{"id", "bench"}, {"mainClass", "net.minecraft.client.main.Main"}, {"libraries", json::array()}};
    const std::string client = random_bytes(rng, kClientBytes);
    put_file(root / "versions/bench/bench.jar", client);
    doc["downloads"]["client"] = record("https://piston-data.mojang.com/v1/objects/client.jar", client);

    for (int i = 0; i < kLibraries; ++i) {
        const std::string name = "bench" + std::to_string(i);
        const std::string path = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
        const std::string bytes = random_bytes(rng, kLibraryBytes);
        put_file(root / "libraries" / path, bytes);
        json art = record("https://libraries.minecraft.net/" + path, bytes);
        art["path"] = path;
        doc["libraries"].push_back({{"name", "org.bench:" + name + ":1.0"}, {"downloads", {{"artifact", art}}}});
    }

    json index = {{"objects", json::object()}};
    std::uniform_int_distribution<std::size_t> size(kAssetBytes / 4, kAssetBytes * 7 / 4);
    for (int i = 0; i < kAssets; ++i) {
        const std::string bytes = random_bytes(rng, size(rng));
        const std::string hash = quarn::sha1_hex(bytes);
        put_file(root / "assets/objects" / hash.substr(0, 2) / hash, bytes);
        index["objects"]["minecraft/bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", bytes.size()}};
    }
    const std::string index_text = index.dump();
    put_file(root / "assets/indexes/bench.json", index_text);
    json ai = record("https://piston-meta.mojang.com/v1/packages/bench.json", index_text);
    ai["id"] = "bench";
    doc["assetIndex"] = ai;
    if (auto r = quarn::install::write_version_json(root, "bench", doc); !r) {
        std::cerr << r.error().message << "\n";
        std::exit(1);
    }
    put_file(marker, std::to_string(kAssets));
}

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in KiB.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == key) {
            long v = 0;
            in >> v;
            return v;
        }
    return -1;
}

// The peak resident memory one check adds, in KiB, measured in a fresh process (this program
// again, with --check-only) so that no memory freed by the generation or the timed runs is
// reused: the size before the check, then the peak after it.
long check_only(const fs::path& root) {
    QuietApp app;
    quarn::Job job(app);
    const long before = status_kib("VmRSS:");
    const auto game_root = quarn::install::open_root(root.string(), quarn::install::RootUse::game);
    if (!game_root) return -1;
    const auto instance = quarn::install::open_instance(*game_root, "bench");
    if (!instance || !quarn::install::complete_version(job, *instance)) return -1;
    return status_kib("VmHWM:") - before;
}

long check_peak_kib(const fs::path& root) {
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --check-only '" + root.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    long added = -1;
    if (std::fscanf(p, "%ld", &added) != 1) added = -1;
    ::pclose(p);
    return added;
}

// The peak resident memory one reading of the index in `file` adds, in KiB (this program again,
// with --read-index, as `check_peak_kib` does for the check); its objects' count beside it.
std::pair<long, long> index_peak_kib(const fs::path& file) {
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --read-index '" + file.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {-1, -1};
    long added = -1, objects = -1;
    if (std::fscanf(p, "%ld %ld", &added, &objects) != 2) added = objects = -1;
    ::pclose(p);
    return {added, objects};
}

// Indexes near the asset index's cap, each read in a fresh process.
int index_memory(const fs::path& dir) {
    const std::size_t cap = quarn::document_rule(quarn::DocumentKind::asset_index).max_bytes;
    fs::create_directories(dir);
    // Entries of the services' shape until the text reaches `bytes`.
    const auto plain = [](std::size_t bytes, std::string_view first_name) {
        std::string text = "{\"objects\": {";
        for (std::size_t i = 0; text.size() + 120 < bytes; ++i) {
            const std::string hash = quarn::sha1_hex(std::to_string(i));
            text += std::string(i ? ", " : "") + "\"" + (i ? "minecraft/sounds/" + std::to_string(i) + ".ogg" : std::string(first_name)) +
                    "\": {\"hash\": \"" + hash + "\", \"size\": " + std::to_string(1000 + i) + "}";
        }
        return text + "}}";
    };
    std::string tiny = "{\"objects\": {";
    for (std::size_t i = 0; tiny.size() + 16 < cap; ++i) tiny += std::string(i ? "," : "") + "\"" + std::to_string(i) + "\":{}";
    tiny += "}}";
    std::string past = plain(cap, "minecraft/\xc3\xa9.ogg");
    past.resize(cap + (4u << 20), ' ');
    const std::pair<const char*, std::string> cases[] = {
        {"plain shape", plain(cap - 4096, "minecraft/first.ogg")},
        {"one character past ASCII", plain(cap - 4096, "minecraft/\xc3\xa9.ogg")},
        {"the most objects the cap holds", tiny},
        {"past the cap (refused)", past},
    };
    std::printf("asset index of at most %zu MiB, read in a fresh process (peak resident memory the reading adds)\n", cap >> 20);
    for (const auto& [name, text] : cases) {
        const fs::path file = dir / "index.json";
        quarn::bench::put_file(file, text);
        const auto [kib, objects] = index_peak_kib(file);
        std::printf("  %-34s %6.1f MiB file, %8ld objects: %7.1f MiB (%.2fx the file)\n", name, text.size() / 1048576.0,
                    objects, kib / 1024.0, kib / 1024.0 / (text.size() / 1048576.0));
        fs::remove(file);
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The processor time (user and system, every thread) this process has used so far, in seconds.
double cpu_seconds() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read-index") {
        quarn::platform::settle_allocator();
        const long before = status_kib("VmRSS:");
        const auto index = quarn::install::read_asset_index_file(argv[2]);
        std::printf("%ld %ld\n", status_kib("VmHWM:") - before, index ? static_cast<long>(index->objects.size()) : -1L);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--check-only") {  // QUARN_ENDPOINTS comes from the caller
        quarn::platform::settle_allocator();  // as the program does at start-up
        std::printf("%ld\n", check_only(argv[2]));
        return 0;
    }
    quarn::platform::settle_allocator();  // as the program does at start-up
    fs::path dir = fs::temp_directory_path() / "quarn-bench-complete";
    int runs = 5;
    bool warm_only = false, index_only = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--warm-only" || a == "--index-memory") {
            (a == "--warm-only" ? warm_only : index_only) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--assets") kAssets = std::max(1, std::atoi(argv[i + 1]));
    }
    if (index_only) return index_memory(dir / "index-memory");
    const fs::path root = dir / "root";
    generate(root);

    json closed = json::object();
    for (const char* origin : {"https://piston-meta.mojang.com", "https://piston-data.mojang.com",
                               "https://libraries.minecraft.net", "https://resources.download.minecraft.net",
                               "https://bmclapi2.bangbang93.com"})
        closed[origin] = "http://127.0.0.1:9";
    const fs::path endpoints = dir / "endpoints.json";
    std::ofstream(endpoints) << closed.dump();
    ::setenv("QUARN_ENDPOINTS", endpoints.c_str(), 1);

    QuietApp app;
    quarn::Job job(app);
    const auto game_root = quarn::install::open_root(root.string(), quarn::install::RootUse::game);
    const auto instance = game_root ? quarn::install::open_instance(*game_root, "bench")
                                    : quarn::Result<quarn::install::InstanceHandle>(std::unexpected(game_root.error()));
    if (!instance) {
        std::cerr << "cannot open the bench instance\n";
        std::exit(1);
    }
    const fs::path record = root / "versions/bench/.quarn-verified";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<fs::path> jars{root / "versions/bench/bench.jar"};
    for (const auto& e : fs::recursive_directory_iterator(root / "libraries"))
        if (e.is_regular_file()) jars.push_back(e.path());

    // One check; its wall and processor time (every thread's).
    auto one_check = [&](bool with_record) -> std::pair<double, double> {
        if (!with_record) fs::remove(record);
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = quarn::install::complete_version(job, *instance);
        const double s = seconds_since(t0), cpu = cpu_seconds() - cpu0;
        if (!r) {
            std::cerr << "complete_version failed: " << r.error().message << "\n";
            std::exit(1);
        }
        return {s, cpu};
    };
    // The floor of the check with the record, in processor time: a `stat` of every file the version
    // has (the record vouches for a file by its stamp) and `sha1sum` of its jars (a file that has
    // none is read whole).
    std::vector<std::string> all_files;
    for (const char* folder : {"libraries", "assets/objects"})
        for (const auto& e : fs::recursive_directory_iterator(root / folder))
            if (e.is_regular_file()) all_files.push_back(e.path().string());
    all_files.push_back((root / "versions/bench/bench.jar").string());
    std::vector<std::string> sha1sum_jars{"sha1sum"};
    for (const auto& jar : jars) sha1sum_jars.push_back(jar.string());
    auto one_floor = [&]() -> double {
        const double cpu0 = cpu_seconds();
        std::size_t found = 0;
        for (const auto& f : all_files) {
            struct stat st;
            found += ::stat(f.c_str(), &st) == 0;
        }
        const double stat_cpu = cpu_seconds() - cpu0;
        const auto hashed = quarn::bench::run_child(sha1sum_jars);
        if (found != all_files.size() || hashed.status != 0) {
            std::cerr << "the floor's stat or sha1sum failed\n";
            std::exit(1);
        }
        return stat_cpu + hashed.cpu_seconds;
    };

    // Without a record every file is hashed (the first run only warms the page cache).
    std::vector<double> cold;
    if (!warm_only)
        for (int i = 0; i <= runs; ++i)
            if (const auto [s, cpu] = one_check(false); i > 0) cold.push_back(s);
    // With it only what changed, each run beside a run of its floor, so that both meet the same load.
    std::vector<double> check, check_cpu, floor_cpu, ratio;
    (void)one_check(true);  // writes the record where it is not there yet
    for (int i = 0; i <= runs; ++i) {
        const auto [s, cpu] = one_check(true);
        const double floor = one_floor();
        if (i == 0) continue;
        check.push_back(s);
        check_cpu.push_back(cpu);
        floor_cpu.push_back(floor);
        ratio.push_back(cpu / floor);
    }
    if (!fs::exists(record)) {
        std::cerr << "no record of verified files was written\n";
        return 1;
    }
    const long peak_kib = check_peak_kib(root);
    const double floor_mib = (fs::file_size(record) + fs::file_size(root / "assets/indexes/bench.json")) / 1048576.0;

    std::vector<double> jar_hash, baseline;
    for (int i = 0; i <= runs && !warm_only; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < cores; ++t)
            pool.emplace_back([&] {
                for (std::size_t k; (k = next.fetch_add(1)) < jars.size();) (void)quarn::file_sha1_hex(jars[k]);
            });
        pool.clear();
        if (i > 0) jar_hash.push_back(seconds_since(t0));
    }
    const std::string sha1sum = "cd '" + root.string() +
                                "' && find libraries assets/objects versions/bench/bench.jar -type f -print0 | "
                                "xargs -0 -P " + std::to_string(cores) + " -n 64 sha1sum > /dev/null";
    for (int i = 0; i <= runs && !warm_only; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(sha1sum.c_str()) != 0) {
            std::cerr << "sha1sum failed\n";
            return 1;
        }
        if (i > 0) baseline.push_back(seconds_since(t0));
    }

    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() != ".json" && e.path().filename() != ".generated" &&
            e.path().filename() != ".quarn-verified") {
            bytes += e.file_size();
            ++files;
        }
    std::printf("files: %zu, %.0f MiB, %u cores, median of %d warm runs\n", files, bytes / 1048576.0, cores, runs);
    if (!warm_only) std::printf("pre-launch check, every file hashed:  %8.1f ms\n", median(cold) * 1000);
    std::printf("pre-launch check with the record:     %8.1f ms\n", median(check) * 1000);
    if (!warm_only) {
        std::printf("hashing only the %zu jars (%u threads): %6.1f ms   (check with the record %.2fx)\n", jars.size(),
                    cores, median(jar_hash) * 1000, median(check) / median(jar_hash));
        std::printf("sha1sum in parallel (xargs -P %u):    %8.1f ms\n", cores, median(baseline) * 1000);
    }
    std::printf("processor time of the check with the record: %7.1f ms (%.1f us an asset)\n", median(check_cpu) * 1000,
                median(check_cpu) * 1e6 / kAssets);
    std::printf("  its floor, stat of each file + sha1sum of the jars: %7.1f ms (each run against the floor's run beside it: "
                "median %.2fx, %.2fx to %.2fx; goal 1.2x)\n",
                median(floor_cpu) * 1000, median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
    std::printf("memory of the check with the record:  %8.1f MiB   (floor: the index and the record, %.1f MiB; %.1fx, goal 4x)\n",
                peak_kib / 1024.0, floor_mib, peak_kib / 1024.0 / floor_mib);
    return 0;
}
