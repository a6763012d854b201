// A cold install of a version with a 24 MB client jar, 150 libraries and 4,000 asset objects
// (about 300 MB) through `quarn invoke install_version`, next to `curl -Z --parallel-max 32`
// fetching the same files from the same loopback server, and, with --before, next to another
// build of the program (the build before a change), one after the other in every run, in turns,
// so that all meet the same load of the machine. curl checks nothing; the install checks every
// file's SHA-1 as it streams, so `openssl dgst -sha1` over curl's files is timed too and curl +
// that is printed as the floor of a downloader that verifies what it fetched.
//
//     quarn_bench_install [--dir FOLDER] [--runs N] [--assets N] [--quarn PATH] [--before PATH]
//
// The files are generated once under FOLDER/served (default: the temporary folder) and served
// by a loopback server in a child process; the official hosts are mapped onto it with
// QUARN_ENDPOINTS, so nothing leaves the machine. Every run starts from an empty game folder.
// Prints the medians of the wall times and of the processor times (user and system), their
// ratios, and the peak resident sizes with theirs. Goals: the install's wall at most 0.8x curl's
// and never above the build before's, its peak at most 1.5x curl's; exits 1 when the install's
// peak reaches 64 MiB. --assets sets the number of asset objects (4,000 by default; 16,000 is a
// large modern index, 64,000 a very large one), --quarn the program measured.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "support/fake_http.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using quarn::json;
using namespace quarn::bench;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kLibraries = 150;
int kAssets = 4000;  // --assets
constexpr std::size_t kClientBytes = 24u << 20;
constexpr std::size_t kLibraryBytes = 600u << 10;
constexpr std::size_t kAssetBytes = 48u << 10;  // average; sizes vary from a quarter to 1.75 times

// Official origin -> folder under the served tree.
constexpr std::pair<const char*, const char*> kHosts[] = {
    {"https://piston-meta.mojang.com", "meta"},
    {"https://piston-data.mojang.com", "data"},
    {"https://libraries.minecraft.net", "libs"},
    {"https://resources.download.minecraft.net", "res"},
};
constexpr const char* kVersionUrl = "https://piston-meta.mojang.com/v1/packages/bench/bench.json";

// Writes `bytes` where the served tree keeps an official address; answers its file record.
json serve(const fs::path& served, const std::string& url, const std::string& bytes) {
    for (const auto& [origin, folder] : kHosts)
        if (url.starts_with(origin)) put_file(served / folder / url.substr(std::string(origin).size() + 1), bytes);
    return {{"url", url}, {"sha1", quarn::sha1_hex(bytes)}, {"size", bytes.size()}};
}

// Every official address of the version, for curl.
std::vector<std::string> generate(const fs::path& served) {
    const fs::path list = served / "urls.txt";
    std::vector<std::string> urls;
    if (std::ifstream marker(served / ".generated"); marker) {
        int assets = -1;
        if (marker >> assets && assets == kAssets) {
            std::ifstream in(list);
            for (std::string line; std::getline(in, line);) urls.push_back(line);
            return urls;
        }
    }
    std::cout << "generating the served files under " << served << " ..." << std::endl;
    fs::remove_all(served);
    std::mt19937_64 rng(42);

    json doc = {{"id", "bench"}, {"type", "release"}, {"mainClass", "net.minecraft.client.main.Main"},
                {"libraries", json::array()}};
    const std::string client_url = "https://piston-data.mojang.com/v1/objects/bench/client.jar";
    doc["downloads"]["client"] = serve(served, client_url, random_bytes(rng, kClientBytes));
    urls.push_back(client_url);
    for (int i = 0; i < kLibraries; ++i) {
        const std::string name = "bench" + std::to_string(i);
        const std::string path = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
        const std::string url = "https://libraries.minecraft.net/" + path;
        json art = serve(served, url, random_bytes(rng, kLibraryBytes));
        art["path"] = path;
        doc["libraries"].push_back({{"name", "org.bench:" + name + ":1.0"}, {"downloads", {{"artifact", art}}}});
        urls.push_back(url);
    }
    json index = {{"objects", json::object()}};
    std::uniform_int_distribution<std::size_t> size(kAssetBytes / 4, kAssetBytes * 7 / 4);
    for (int i = 0; i < kAssets; ++i) {
        const std::string bytes = random_bytes(rng, size(rng));
        const std::string hash = quarn::sha1_hex(bytes);
        const std::string url = "https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash;
        serve(served, url, bytes);
        index["objects"]["minecraft/bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", bytes.size()}};
        urls.push_back(url);
    }
    const std::string index_url = "https://piston-meta.mojang.com/v1/packages/bench/index.json";
    json ai = serve(served, index_url, index.dump());
    ai["id"] = "bench";
    doc["assetIndex"] = ai;
    urls.push_back(index_url);
    serve(served, kVersionUrl, doc.dump(2));
    urls.push_back(kVersionUrl);

    std::ofstream out(list);
    for (const auto& u : urls) out << u << "\n";
    out.close();
    put_file(served / ".generated", std::to_string(kAssets));
    return urls;
}

int serve_forever(const fs::path& dir) {
    quarn::test::FakeHttpServer server;
    server.serve_dir("/", dir);
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve") return serve_forever(argv[2]);
    fs::path dir = fs::temp_directory_path() / "quarn-bench-install";
    int runs = 3;
    std::string quarn = QUARN_BINARY;
    std::string before;  // --before: another build, run in turns with this one
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--assets") kAssets = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--quarn") quarn = argv[i + 1];
        else if (a == "--before") before = argv[i + 1];
    }
    const fs::path served = dir / "served";
    const auto urls = generate(served);

    int out[2];
    if (::pipe(out) != 0) return 2;
    const pid_t server = ::fork();
    if (server == 0) {
        ::dup2(out[1], 1);
        ::execl("/proc/self/exe", "quarn_bench_install", "serve", served.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[64] = {};
    const ssize_t got = ::read(out[0], buf, sizeof buf - 1);
    const std::string line(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!line.starts_with("PORT ")) {
        std::cerr << "the server did not start\n";
        return 2;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(std::stoi(line.substr(5)));

    json map = json::object();
    for (const auto& [origin, folder] : kHosts) map[origin] = base + "/" + folder;
    map["https://bmclapi2.bangbang93.com"] = "http://127.0.0.1:9";  // closed: a mirror request fails the run
    const fs::path endpoints = dir / "endpoints.json";
    std::ofstream(endpoints) << map.dump();
    ::setenv("QUARN_ENDPOINTS", endpoints.c_str(), 1);

    // curl's list: the loopback address of each file and where to write it.
    const fs::path curl_out = dir / "curl";
    const fs::path curl_config = dir / "curl.conf";
    {
        std::ofstream conf(curl_config);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            std::string local = urls[i];
            for (const auto& [origin, folder] : kHosts)
                if (local.starts_with(origin)) local = base + "/" + folder + local.substr(std::string(origin).size());
            conf << "url = \"" << local << "\"\noutput = \"" << (curl_out / std::to_string(i)).string() << "\"\n";
        }
    }

    const fs::path root = dir / "root";
    const json args = {{"root", root.string()}, {"id", "bench"}, {"url", kVersionUrl}, {"source", "official"}};
    // openssl over curl's files, a few thousand names a call (a command line has a length limit).
    const auto hash_curl_files = [&] {
        Finished all{0, 0, 0, 0};
        for (std::size_t from = 0; from < urls.size() && all.status == 0; from += 4000) {
            std::vector<std::string> hash_args = {"openssl", "dgst", "-sha1"};
            for (std::size_t i = from; i < urls.size() && i < from + 4000; ++i)
                hash_args.push_back((curl_out / std::to_string(i)).string());
            const Finished h = run_child(hash_args);
            all = {all.seconds + h.seconds, std::max(all.peak_mib, h.peak_mib), all.cpu_seconds + h.cpu_seconds, h.status};
        }
        return all;
    };
    // Each measured program's figures over the runs.
    struct Figures {
        std::vector<double> wall, cpu, peak;
        void add(const Finished& f) { wall.push_back(f.seconds), cpu.push_back(f.cpu_seconds), peak.push_back(f.peak_mib); }
        double max_peak() const { return *std::max_element(peak.begin(), peak.end()); }
    };
    Figures q_fig, b_fig, c_fig;
    std::vector<double> hash_cpu, cpu_ratio, before_ratio;
    const auto install = [&](const std::string& program) {
        fs::remove_all(root);
        ::sync();
        return run_child({program, "invoke", "install_version", args.dump()});
    };
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        // The two builds take turns at going first, so neither always meets the other's leftovers.
        Finished q{}, b{};
        if (!before.empty() && i % 2 == 1) b = install(before);
        q = install(quarn);
        if (!before.empty() && i % 2 == 0) b = install(before);
        fs::remove_all(root);
        fs::remove_all(curl_out);
        ::sync();
        const auto c = run_child({"curl", "--parallel", "--parallel-max", "32", "--fail", "--silent", "--create-dirs", "-K",
                            curl_config.string()});
        const auto h = c.status == 0 ? hash_curl_files() : Finished{};
        if (q.status != 0 || b.status != 0 || c.status != 0 || h.status != 0) {
            std::cerr << "run " << i << " failed: quarn status " << q.status << ", before status " << b.status << ", curl status "
                      << c.status << ", openssl status " << h.status << "\n";
            status = 1;
            break;
        }
        std::printf("run %d: quarn %.2f s (cpu %.2f s, peak %.1f MiB)", i + 1, q.seconds, q.cpu_seconds, q.peak_mib);
        if (!before.empty()) std::printf(", before %.2f s (cpu %.2f s, peak %.1f MiB)", b.seconds, b.cpu_seconds, b.peak_mib);
        std::printf(", curl %.2f s (cpu %.2f s, peak %.1f MiB), sha1 cpu %.2f s\n", c.seconds, c.cpu_seconds, c.peak_mib,
                    h.cpu_seconds);
        std::fflush(stdout);
        q_fig.add(q), c_fig.add(c), hash_cpu.push_back(h.cpu_seconds);
        cpu_ratio.push_back(q.cpu_seconds / c.cpu_seconds);
        if (!before.empty()) b_fig.add(b), before_ratio.push_back(q.seconds / b.seconds);
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(root);
    fs::remove_all(curl_out);
    if (status != 0) return status;

    const double q = median(q_fig.wall), c = median(c_fig.wall), mb = q_fig.max_peak(), curl_mb = c_fig.max_peak();
    const double qc = median(q_fig.cpu), cc = median(c_fig.cpu), hc = median(hash_cpu);
    double l = 0;
    ::getloadavg(&l, 1);
    std::printf("files: %zu; median of %d runs; load average %.2f\n", urls.size(), runs, l);
    std::printf("cold install (quarn invoke install_version): %6.2f s, cpu %5.2f s (user+sys), peak %.1f MiB\n", q, qc, mb);
    if (!before.empty())
        std::printf("the build before:                            %6.2f s, cpu %5.2f s (user+sys), peak %.1f MiB\n",
                    median(b_fig.wall), median(b_fig.cpu), b_fig.max_peak());
    std::printf("curl -Z --parallel-max 32:                   %6.2f s, cpu %5.2f s (user+sys), peak %.1f MiB\n", c, cc,
                curl_mb);
    std::printf("openssl dgst -sha1 of curl's files:                   cpu %5.2f s\n", hc);
    std::printf("install / curl:                              wall %.2fx (goal 0.8x), cpu %.2fx (median of the runs' ratios %.2fx)\n",
                q / c, qc / cc, median(cpu_ratio));
    std::printf("install / (curl + openssl dgst -sha1):                 cpu %.2fx\n", qc / (cc + hc));
    std::printf("install / curl peak memory:                  %.2fx (goal 1.5x)\n", mb / curl_mb);
    if (!before.empty()) {
        const auto worse = std::ranges::count_if(before_ratio, [](double r) { return r > 1; });
        std::printf("install / the build before:                  wall %.2fx (median of the runs' ratios %.2fx; slower in %ld of %zu runs), "
                    "cpu %.2fx, peak %.2fx (goal: never slower)\n",
                    q / median(b_fig.wall), median(before_ratio), static_cast<long>(worse), before_ratio.size(),
                    qc / median(b_fig.cpu), mb / b_fig.max_peak());
    }
    if (mb >= 64) {
        std::printf("peak RSS over 64 MiB\n");
        return 1;
    }
    return 0;
}
