// Checks the benchmarks' measurement of a child (bench_util.hpp's run_child): grown to 256 MiB
// itself, this program runs itself again, touching nothing and then 128 MiB, and fails unless
// each run's peak is the child's own (a few MiB, and the 128 MiB it touched).
//   quarn_bench_measure_check

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace {

// `mib` MiB written to, so they are resident.
std::vector<char> touched(std::size_t mib) {
    std::vector<char> bytes(mib << 20);
    for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = 1;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "--touch")) {
        const auto bytes = touched(std::strtoul(argv[2], nullptr, 10));
        return bytes.empty() || bytes[0] == 1 ? 0 : 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto grown = touched(256);
    bool ok = grown[0] == 1;
    const struct {
        const char* mib;
        double least, most;
    } runs[] = {{"0", 0, 32}, {"128", 128, 160}};
    for (const auto& r : runs) {
        const auto f = quarn::bench::run_child({self, "--touch", r.mib});
        const bool fits = f.status == 0 && f.peak_mib >= r.least && f.peak_mib < r.most;
        std::printf("a child touching %s MiB beside 256 MiB of its parent: peak %.1f MiB, status %d (%s; wanted %.0f to %.0f)\n",
                    r.mib, f.peak_mib, f.status, fits ? "ok" : "FAIL", r.least, r.most);
        ok = ok && fits;
    }
    return ok ? 0 : 1;
}
