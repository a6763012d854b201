// peak_rss OUT PROGRAM [ARGS...]: runs PROGRAM (found on PATH when it has no slash) and writes
// to OUT one line: its peak resident size in KiB, its processor time (user and system) and its
// wall time from start to end, both in seconds; exits with PROGRAM's status (128 + the signal
// when it was killed).
//
// A test or a benchmark that wants a program's own peak starts it through this small process.
// The peak a process reached before it started another program stays counted as its own, and a
// forked child begins with its parent's: a child forked straight from a test binary that ran
// many tests, or from a benchmark holding its generated files, would report that size even for
// /bin/true. This runner is a small program started afresh, so the peak it reports is the
// program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss OUT PROGRAM [ARGS...]\n");
        return 125;
    }
    const double start = now();
    const pid_t pid = ::fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 126;
    const double wall = now() - start;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out ||
        std::fprintf(out, "%ld %.6f %.6f\n", usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime), wall) < 0 ||
        std::fclose(out) != 0)
        return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
