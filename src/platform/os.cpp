/*
 * Fixes the platform names at build time from predefined compiler macros and applies two
 * process-wide C library settings at start-up. current_os builds its OsInfo once as a
 * function-local static, so every caller shares one object.
 */
#include "platform/os.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarn::platform {

namespace {

constexpr const char* build_os_name() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "osx";
#else
    return "linux";
#endif
}

constexpr const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv)
    return "riscv64";
#else
    return "unknown";
#endif
}

}  // namespace

const OsInfo& current_os() {
#if defined(_WIN32)
    static const OsInfo os{build_os_name(), build_arch(), ';'};
#else
    static const OsInfo os{build_os_name(), build_arch(), ':'};
#endif
    return os;
}

void settle_time_zone() {
    // The last argument 0 keeps a TZ set meanwhile. The leading colon names a zone file for the C
    // library to read.
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
}

void settle_allocator() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace quarn::platform
