// The pre-launch check of an installed version: `complete_version` over a complete instance
// with 150 libraries and 4,000 asset objects (about 300 MB), with a warm page cache, printed
// next to `sha1sum` over the same files run in parallel on every core.
//
//     build/bench/complete_check/bench_complete_check [--dir FOLDER] [--runs N]
//
// The instance is generated once under FOLDER (default: the temporary folder) and reused. Every
// Mojang address is pointed at a closed loopback port, so a request, if one were made, would
// fail the run instead of reaching the network.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install/complete.hpp"
#include "install/vanilla.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;
using quarn::json;

namespace {

constexpr int kLibraries = 150;
constexpr int kAssets = 4000;
constexpr std::size_t kClientBytes = 24u << 20;
constexpr std::size_t kLibraryBytes = 600u << 10;
constexpr std::size_t kAssetBytes = 48u << 10;  // average; sizes vary from a quarter to 1.75 times

class QuietApp final : public quarn::App {
public:
    void emit(std::string_view, const json&) noexcept override {}
    void request_exit() noexcept override {}
};

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const auto v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

json record(const std::string& url, const std::string& bytes) {
    return {{"url", url}, {"sha1", quarn::sha1_hex(bytes)}, {"size", bytes.size()}};
}

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Writes the instance "bench" under root unless a previous run left it complete.
void generate(const fs::path& root) {
    if (fs::exists(root / "versions/bench/.generated")) return;
    std::cout << "generating the instance under " << root << " ..." << std::endl;
    fs::remove_all(root);
    std::mt19937_64 rng(42);

    json doc = {{"id", "bench"}, {"mainClass", "net.minecraft.client.main.Main"}, {"libraries", json::array()}};
    const std::string client = random_bytes(rng, kClientBytes);
    put(root / "versions/bench/bench.jar", client);
    doc["downloads"]["client"] = record("https://piston-data.mojang.com/v1/objects/client.jar", client);

    for (int i = 0; i < kLibraries; ++i) {
        const std::string name = "bench" + std::to_string(i);
        const std::string path = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
        const std::string bytes = random_bytes(rng, kLibraryBytes);
        put(root / "libraries" / path, bytes);
        json art = record("https://libraries.minecraft.net/" + path, bytes);
        art["path"] = path;
        doc["libraries"].push_back({{"name", "org.bench:" + name + ":1.0"}, {"downloads", {{"artifact", art}}}});
    }

    json index = {{"objects", json::object()}};
    std::uniform_int_distribution<std::size_t> size(kAssetBytes / 4, kAssetBytes * 7 / 4);
    for (int i = 0; i < kAssets; ++i) {
        const std::string bytes = random_bytes(rng, size(rng));
        const std::string hash = quarn::sha1_hex(bytes);
        put(root / "assets/objects" / hash.substr(0, 2) / hash, bytes);
        index["objects"]["minecraft/bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", bytes.size()}};
    }
    const std::string index_text = index.dump();
    put(root / "assets/indexes/bench.json", index_text);
    json ai = record("https://piston-meta.mojang.com/v1/packages/bench.json", index_text);
    ai["id"] = "bench";
    doc["assetIndex"] = ai;
    if (auto r = quarn::install::write_version_json(root, "bench", doc); !r) {
        std::cerr << r.error().message << "\n";
        std::exit(1);
    }
    put(root / "versions/bench/.generated", "");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "quarn-bench-complete";
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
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
    std::vector<double> check;
    for (int i = 0; i <= runs; ++i) {  // the first run only warms the page cache
        const auto t0 = std::chrono::steady_clock::now();
        auto r = quarn::install::complete_version(job, root, "bench", "official");
        const double s = seconds_since(t0);
        if (!r) {
            std::cerr << "complete_version failed: " << r.error().message << "\n";
            return 1;
        }
        if (i > 0) check.push_back(s);
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string sha1sum = "cd '" + root.string() +
                                "' && find libraries assets/objects versions/bench/bench.jar -type f -print0 | "
                                "xargs -0 -P " + std::to_string(cores) + " -n 64 sha1sum > /dev/null";
    std::vector<double> baseline;
    for (int i = 0; i <= runs; ++i) {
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
        if (e.is_regular_file() && e.path().extension() != ".json" && e.path().filename() != ".generated") {
            bytes += e.file_size();
            ++files;
        }
    std::printf("files: %zu, %.0f MB, %u cores, median of %d warm runs\n", files, bytes / 1048576.0, cores, runs);
    std::printf("pre-launch check (complete_version): %8.1f ms\n", median(check) * 1000);
    std::printf("sha1sum in parallel (xargs -P %u):   %8.1f ms\n", cores, median(baseline) * 1000);
    return 0;
}
