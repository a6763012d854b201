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
#include "list_files/mod_jars.hpp"

namespace fs = std::filesystem;
using namespace quarn::bench;
using quarn::bench::jars::make_instance;

namespace {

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
