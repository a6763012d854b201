// Download benchmark: a tree of asset-like files is served by a loopback server in a child
// process and fetched with download_all through the real asset host's address (pointed at the
// server with QUARN_ENDPOINTS); then the installed tree is checked with a second download_all
// that finds every file valid. The download runs in this process, so its peak memory is this
// process's: what the benchmark held when it started (the list of files) is printed beside it.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "game/tasks.hpp"
#include "platform/process.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "util/app.hpp"
#include "util/download.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;
using namespace quarn;
using clock_type = std::chrono::steady_clock;

namespace {

class CountingApp final : public App {
public:
    void emit(std::string_view event, const json&) noexcept override { progress += event == "progress"; }
    void request_exit() noexcept override {}
    std::atomic<int> progress{0};
};

// A size of this process from /proc, in KB: "VmHWM:" (the peak since the last reset) or
// "VmRSS:" (now).
long status_kb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    return -1;
}

// Starts the peak over from the current size, so the download is measured on its own.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Most files a few KB, some tens to hundreds of KB, a tail of several MB.
std::uint64_t size_for(std::mt19937_64& rng) {
    const auto roll = rng() % 1000;
    if (roll < 900) return 1024 + rng() % (15 * 1024);
    if (roll < 985) return 16 * 1024 + rng() % (496 * 1024);
    return (2u << 20) + rng() % (6u << 20);
}

struct Tree {
    std::vector<DownloadItem> items;
    std::uint64_t bytes = 0;
};

Tree make_tree(const fs::path& src, const fs::path& dest, int files) {
    Tree tree;
    std::mt19937_64 rng(20240601);
    std::string buf;
    for (int i = 0; i < files; ++i) {
        const std::uint64_t size = size_for(rng);
        buf.resize(size);
        for (std::size_t k = 0; k + 8 <= buf.size(); k += 8) {
            const std::uint64_t v = rng();
            std::memcpy(buf.data() + k, &v, 8);
        }
        const std::string hash = sha1_hex(buf);
        const std::string rel = hash.substr(0, 2) + "/" + hash;
        fs::create_directories((src / rel).parent_path());
        std::ofstream(src / rel, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
        tree.items.push_back({.url = "https://resources.download.minecraft.net/" + rel,
                              .path = dest / "objects" / rel,
                              .sha1 = hash,
                              .size = size});
        tree.bytes += size;
    }
    buf.clear();
    buf.shrink_to_fit();
    return tree;
}

int serve(const fs::path& dir) {
    test::FakeHttpServer server;
    server.serve_dir("/", dir);
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// User and system time of this process so far (the server is a child: not counted).
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
    int files = 4000;
    std::size_t concurrency = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files") files = std::stoi(argv[i + 1]);
        else if (a == "--concurrency") concurrency = std::stoul(argv[i + 1]);
    }

    test::TempDir work;
    std::cout << "generating " << files << " files..." << std::flush;
    const Tree tree = make_tree(work / "src", work / "dest", files);
    std::cout << " " << tree.bytes / (1 << 20) << " MiB\n";

    auto server = platform::Child::spawn(
        {.program = "/proc/self/exe", .args = {"serve", (work / "src").string()}, .err = platform::Stdio::inherit});
    if (!server) {
        std::cerr << "cannot start the server: " << server.error() << "\n";
        return 2;
    }
    auto out = server->take_stdout();
    const auto line = out->next_line().value_or("");
    const std::string port = line.substr(line.find(' ') + 1);
    (void)write_file_atomic(work / "endpoints.json",
                            R"({"https://resources.download.minecraft.net": "http://127.0.0.1:)" + port + "\"}");
    ::setenv("QUARN_ENDPOINTS", (work / "endpoints.json").c_str(), 1);

    const long rss_generating = status_kb("VmHWM:");
    reset_peak_rss();
    const long rss_before = status_kb("VmRSS:");
    CountingApp app;
    Job job(app);
    auto start = clock_type::now();
    double cpu = cpu_seconds();
    auto r = download_all(job, Task::assets, tree.items, concurrency);
    double secs = std::chrono::duration<double>(clock_type::now() - start).count();
    cpu = cpu_seconds() - cpu;
    const long rss = status_kb("VmHWM:");
    std::printf("download: %s in %.2f s (cpu %.2f s user+sys), %.0f files/s, %.1f MiB/s, %d progress events, peak RSS %.1f MiB "
                "(%.1f MiB held when it started, %.1f MiB while generating the files)\n",
                r ? "ok" : r.error().message.c_str(), secs, cpu, files / secs, tree.bytes / secs / (1 << 20),
                app.progress.load(), rss / 1024.0, rss_before / 1024.0, rss_generating / 1024.0);

    start = clock_type::now();
    cpu = cpu_seconds();
    auto again = download_all(job, Task::assets, tree.items, concurrency);
    secs = std::chrono::duration<double>(clock_type::now() - start).count();
    cpu = cpu_seconds() - cpu;
    std::printf("check:    %s in %.2f s (cpu %.2f s user+sys), %.0f files/s, %.1f MiB/s hashed\n",
                again ? "ok" : again.error().message.c_str(), secs, cpu, files / secs, tree.bytes / secs / (1 << 20));

    server->kill_group(SIGKILL);
    server->wait();
    if (!r || !again) return 1;
    if (rss >= 64 * 1024) {
        std::printf("peak RSS over 64 MiB\n");
        return 1;
    }
    return 0;
}
