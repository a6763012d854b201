// The stat family defined here stands before the C library's in the test program (the program's
// own definitions win, for the C++ library's calls too), counts while a `FileLooks` is alive and
// hands every call on. This file must not include <sys/stat.h>, which declares the same functions
// with their own types.
#include "support/file_looks.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace quarn::test {
namespace {

constexpr int kEmptyPath = 0x1000;  // AT_EMPTY_PATH

struct Counting {
    std::vector<std::string> suffixes;
    std::mutex mutex;
    std::map<std::string, int> looks;
};
std::atomic<Counting*> counting{nullptr};

void count_name(const char* path) {
    Counting* c = counting.load();
    if (!c || !path) return;
    std::string_view p(path);
    bool wanted = false;
    for (const std::string& suffix : c->suffixes) wanted = wanted || p.ends_with(suffix);
    if (!wanted) return;
    if (const auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    std::lock_guard lock(c->mutex);
    ++c->looks[std::string(p)];
}

void count_fd(int fd) {
    if (!counting.load()) return;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return;
    target[n] = '\0';
    count_name(target);
}

void count_at(int fd, const char* path, int flags) {
    if (path && *path == '\0' && (flags & kEmptyPath)) count_fd(fd);
    else count_name(path);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

FileLooks::FileLooks(std::vector<std::string> suffixes) { counting.store(new Counting{std::move(suffixes), {}, {}}); }

FileLooks::~FileLooks() {
    // Left to the end of the program: a call under way on another thread may still hold it.
    counting.store(nullptr);
}

std::map<std::string, int> FileLooks::by_name() const {
    Counting* c = counting.load();
    if (!c) return {};
    std::lock_guard lock(c->mutex);
    return c->looks;
}

}  // namespace quarn::test

using quarn::test::count_at;
using quarn::test::count_fd;
using quarn::test::count_name;

#define QUARN_BY_PATH(fn)                                                  \
    extern "C" int fn(const char* path, void* st) {                        \
        static const auto real = quarn::test::next<int (*)(const char*, void*)>(#fn); \
        count_name(path);                                                  \
        return real(path, st);                                             \
    }
#define QUARN_BY_FD(fn)                                            \
    extern "C" int fn(int fd, void* st) {                          \
        static const auto real = quarn::test::next<int (*)(int, void*)>(#fn); \
        count_fd(fd);                                              \
        return real(fd, st);                                       \
    }
#define QUARN_AT(fn)                                                          \
    extern "C" int fn(int dirfd, const char* path, void* st, int flags) {     \
        static const auto real = quarn::test::next<int (*)(int, const char*, void*, int)>(#fn); \
        count_at(dirfd, path, flags);                                         \
        return real(dirfd, path, st, flags);                                  \
    }

QUARN_BY_PATH(stat)
QUARN_BY_PATH(stat64)
QUARN_BY_PATH(lstat)
QUARN_BY_PATH(lstat64)
QUARN_BY_FD(fstat)
QUARN_BY_FD(fstat64)
QUARN_AT(fstatat)
QUARN_AT(fstatat64)

extern "C" int statx(int dirfd, const char* path, int flags, unsigned mask, void* st) {
    static const auto real = quarn::test::next<int (*)(int, const char*, int, unsigned, void*)>("statx");
    count_at(dirfd, path, flags);
    return real(dirfd, path, flags, mask, st);
}
