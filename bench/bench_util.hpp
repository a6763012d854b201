#pragma once
// Small helpers shared by the benchmarks: generated file contents, medians, and child
// processes timed from start to end with their peak memory and processor time.
//
// A measured child runs under the small runner of tests/tools/peak_rss.cpp (QUARN_PEAK_RSS, which
// bench/CMakeLists.txt defines for every benchmark): a child forked from the benchmark itself
// would begin with the benchmark's resident pages (its generated files, its fake servers) counted
// in its peak, because the peak a process reached before it started another program stays its
// own.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quarn::bench {

// `n` bytes that do not compress.
inline std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const auto v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts `args` (the program found on PATH when it has no slash) with its standard output on
// `out_fd` and its error output on `err_fd` (each /dev/null when not given). Not measured: for a
// program that the benchmark watches and stops itself.
inline pid_t start_child(const std::vector<std::string>& args, int out_fd = -1, int err_fd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(err_fd >= 0 ? err_fd : null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

struct Finished {
    double seconds;
    double peak_mib;     // the peak resident size in MiB (the kernel counts KiB)
    double cpu_seconds;  // user and system time
    int status;          // as waitpid gives it; 0 when the program ended with status 0
};

// Runs `args` to its end under the runner, with its standard output on `out_fd` (or /dev/null).
// A run whose figures cannot be read has a status other than 0.
inline Finished run_child(const std::vector<std::string>& args, int out_fd = -1) {
    std::string report = (std::filesystem::temp_directory_path() / "quarn-bench-run-XXXXXX").string();
    const int report_fd = ::mkstemp(report.data());
    if (report_fd < 0) return {0, 0, 0, -1};
    ::close(report_fd);
    std::vector<std::string> wrapped = {QUARN_PEAK_RSS, report};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    const pid_t pid = start_child(wrapped, out_fd);
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    long peak_kib = -1;
    double cpu = 0, seconds = 0;
    std::ifstream(report) >> peak_kib >> cpu >> seconds;
    std::filesystem::remove(report);
    if (peak_kib < 0 && status == 0) status = -1;
    return {seconds, peak_kib / 1024.0, cpu, status};
}

}  // namespace quarn::bench
