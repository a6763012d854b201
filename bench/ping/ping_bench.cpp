// Ping benchmark: N pings at once, each on a pooled task as the page's calls run, against a
// status server in a child process that is slow (status after 2 s, no pong: each ping should
// end after the 3 s pong wait, about 5 s in) or stalled (no answer: each ping should end with
// "连接超时" at 6 s). Prints the durations, the peak thread count and the peak memory.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "server/commands.hpp"
#include "support/fake_status.hpp"
#include "util/tasks.hpp"

using namespace quarn;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Returns the number after "name:" in this process's status file, or -1 if the field is missing.
// "Threads" is a count, and "VmHWM" is in kB.
long status_field(const char* name) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size, so VmHWM afterwards covers only what
// follows.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// This is the child's mode. It never returns; the parent kills its process group.
int serve(const std::string& mode) {
    const std::string doc =
        R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":100,"online":42},"description":"slow"})";
    test::StatusScript script{.response = test::FakeStatusServer::status(doc), .pong = false};
    // The stalled server waits an hour, far past any ping limit. The slow one sends status after 2
    // s and never a pong.
    script.delay = mode == "stalled" ? std::chrono::milliseconds(3600s) : std::chrono::milliseconds(2s);
    test::FakeStatusServer server(script);
    std::printf("PORT %d\n", server.port());
    // Stdout is a pipe here, so it must be flushed or the parent would wait on the port line.
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

struct Outcome {
    double seconds = 0;
    std::string text;
};

bool run(const std::string& mode, const std::string& host, int pings) {
    // The program starts itself again in "serve" mode, so the server has its own process, threads
    // and memory apart from the measured ones.
    auto server = platform::Child::spawn(
        {.program = "/proc/self/exe", .args = {"serve", mode}, .err = platform::Stdio::inherit});
    if (!server) {
        std::fprintf(stderr, "cannot start the server: %s\n", server.error().c_str());
        return false;
    }
    auto out = server->take_stdout();
    const auto line = out->next_line().value_or("");
    const std::string address = host + ":" + line.substr(line.find(' ') + 1);

    const long threads_before = status_field("Threads");
    reset_peak_rss();
    std::atomic<long> peak_threads{threads_before};
    // The sampler polls the thread count every 5 ms until the pings end. It is the only writer of
    // `peak_threads`, so its separate load and store do not race.
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak_threads = std::max(peak_threads.load(), status_field("Threads"));
            std::this_thread::sleep_for(5ms);
        }
    });

    std::mutex mutex;
    std::condition_variable all_done;
    std::vector<Outcome> outcomes;
    const auto start = steady::now();
    for (int i = 0; i < pings; ++i) {
        // Each task captures locals by reference. The wait below keeps them alive until every task
        // has pushed its outcome.
        spawn([&] {
            auto r = server::ping_server(address);
            // Every duration is measured from one shared start taken before any ping was spawned.
            const double s = std::chrono::duration<double>(steady::now() - start).count();
            std::lock_guard lock(mutex);
            outcomes.push_back({s, r ? "latency " + std::to_string((*r)["latency"].get<std::uint64_t>()) + " ms"
                                     : r.error().message});
            all_done.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        // The predicate re-checks the count, so notifications sent before this wait, or spurious
        // wakeups, are handled.
        all_done.wait(lock, [&] { return outcomes.size() == static_cast<std::size_t>(pings); });
    }
    sampling = false;
    sampler.join();
    const long rss = status_field("VmHWM");
    server->kill_group(SIGKILL);
    server->wait();

    std::vector<double> secs;
    for (const auto& o : outcomes) secs.push_back(o.seconds);
    // Once sorted, the front, middle and back give the first, median and last times; with 50 pings
    // the median is `secs[25]`.
    std::sort(secs.begin(), secs.end());
    const std::string want = mode == "stalled" ? "连接超时" : "latency ";
    const auto right = std::count_if(outcomes.begin(), outcomes.end(),
                                     [&](const Outcome& o) { return o.text.starts_with(want); });
    std::printf("%-8s %d pings to %s: ended after %.2f s (first) / %.2f s (median) / %.2f s (last); %ld with \"%s…\"; "
                "threads %ld before, %ld at most; peak RSS %.1f MiB\n",
                mode.c_str(), pings, address.c_str(), secs.front(), secs[secs.size() / 2], secs.back(), static_cast<long>(right),
                want.c_str(), threads_before, peak_threads.load(), rss / 1024.0);
    if (right != pings) {
        for (const auto& o : outcomes)
            if (!o.text.starts_with(want)) std::printf("  unexpected: %s\n", o.text.c_str());
    }

    bool ok = right == pings;
    // 6.25 s leaves a quarter second over the 6 s limit for scheduling.
    if (secs.back() > 6.25) {
        std::printf("  a ping outlasted the 6 s limit\n");
        ok = false;
    }
    // One pooled task per ping, and for a host name one short lookup each, on top of what ran before.
    const long thread_bound = threads_before + 2L * pings + 4;
    if (peak_threads > thread_bound) {
        std::printf("  more than %ld threads\n", thread_bound);
        ok = false;
    }
    // VmHWM is in kB, so 64 * 1024 is 64 MiB.
    if (rss >= 64 * 1024) {
        std::printf("  peak RSS over 64 MiB\n");
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The serve check comes before option parsing so that the started-again child only serves.
    if (argc == 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
    int pings = 50;
    std::string host = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--pings") pings = std::stoi(argv[i + 1]);
        else if (a == "--host") host = argv[i + 1];
    }
    bool ok = true;
    // `run` is called before `&& ok`, so the stalled mode still runs after the slow mode fails.
    for (const char* mode : {"slow", "stalled"}) ok = run(mode, host, pings) && ok;
    return ok ? 0 : 1;
}
