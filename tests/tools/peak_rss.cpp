// peak_rss OUT PROGRAM [ARGS...]: runs PROGRAM and writes its peak resident size in KiB to OUT;
// exits with PROGRAM's status (128 + the signal when it was killed).
//
// A test that wants a program's own peak starts it through this small process: a child forked
// straight from the test binary starts with the test's resident pages counted in its peak, which
// is far above the program's own when many tests have run in one process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss OUT PROGRAM [ARGS...]\n");
        return 125;
    }
    const pid_t pid = ::fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 126;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
