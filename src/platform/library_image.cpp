/*
 * Hands a library image held in memory to the dynamic loader. It first tries an anonymous memfd,
 * loaded through its /proc/self/fd path. When that cannot be created, written or loaded, it writes
 * a temporary file in the spill folder and unlinks it right after dlopen. write_all and open_path
 * serve both routes: one pushes the whole span through short writes, the other turns a dlopen
 * failure into the loader's text.
 */
#include "platform/library_image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quarn::platform {

namespace fs = std::filesystem;

namespace {

// The loop is needed because write may take fewer bytes than asked. An interrupted call is
// retried; a failed or zero-length write answers false.
bool write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<void*, std::string> open_path(const std::string& path) {
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* why = ::dlerror();
    return std::unexpected(std::string(why ? why : "dlopen failed"));
}

}  // namespace

std::expected<void*, std::string> load_library_image(std::span<const unsigned char> bytes, const fs::path& spill_dir) {
    std::string memory_error;
    if (const int fd = ::memfd_create("quarn-library", MFD_CLOEXEC); fd >= 0) {
        std::expected<void*, std::string> loaded = std::unexpected(std::string("write failed"));
        if (write_all(fd, bytes)) loaded = open_path("/proc/self/fd/" + std::to_string(fd));
        // A loaded image keeps its descriptor: the loader knows a library by its name, and a
        // later image under a reused descriptor number would pass for this one.
        if (loaded) return loaded;
        ::close(fd);
        memory_error = loaded.error();
    } else {
        memory_error = std::strerror(errno);
    }

    std::error_code ec;
    fs::create_directories(spill_dir, ec);
    std::string path = (spill_dir / "library-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    // The error joins the reasons of both attempts, the in-memory one first, separated by "; ".
    if (fd < 0) return std::unexpected(memory_error + "; " + std::strerror(errno));
    const bool written = write_all(fd, bytes);
    ::close(fd);
    auto loaded = written ? open_path(path) : std::unexpected(std::string(std::strerror(errno)));
    ::unlink(path.c_str());
    if (!loaded) return std::unexpected(memory_error + "; " + loaded.error());
    return loaded;
}

std::expected<void*, std::string> load_system_library(const char* name) { return open_path(name); }

void* library_symbol(void* handle, const char* name) { return ::dlsym(handle, name); }

}  // namespace quarn::platform
