/*
 * Finds the running executable, the home folder and the XDG data and cache folders. It also
 * creates or re-modes folders and files through descriptors opened without following links. The
 * XDG helpers fall back to paths under home_dir, so they return nothing when no home is known.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quarn::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
    std::error_code ec;
    // On Linux, /proc/self/exe is a link to the running program's file.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

namespace {
std::optional<fs::path> xdg_dir(const char* var, const char* fallback_under_home) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback_under_home;
}
}  // namespace

std::optional<fs::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::error_code make_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return ec;
    // An existing entry is accepted here. The open below, with O_DIRECTORY and O_NOFOLLOW, then
    // refuses it if it is a link (ELOOP, reported as not_a_directory) or not a folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : std::error_code{errno, std::generic_category()};
    struct stat st {};
    // The mode is checked even after creation because mkdir's mode is reduced by the umask. A
    // set-id or sticky bit also counts as a difference and is cleared by the fchmod.
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

std::error_code set_mode_no_follow(const fs::path& p, unsigned mode) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

}  // namespace quarn::platform
