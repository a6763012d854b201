#include "platform/self_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"

namespace quarn::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

std::mutex g_mutex;
std::vector<std::string> g_args;
std::optional<fs::path> g_restart;

}  // namespace

bool running_as_appimage() {
    auto p = env_path("APPIMAGE");
    std::error_code ec;
    if (!p || !p->is_absolute() || !fs::is_regular_file(*p, ec)) return false;
    // The image's runtime sets both variables for everything started from it, so they may
    // have come from another program's image: this program runs from inside $APPDIR only when
    // its image is the one named.
    const auto mount = env_path("APPDIR");
    const auto exe = executable_path();
    if (!mount || !mount->is_absolute() || !exe) return false;
    const fs::path inside = fs::weakly_canonical(*exe, ec).lexically_relative(fs::weakly_canonical(*mount, ec));
    return !ec && !inside.empty() && *inside.begin() != "..";
}

std::optional<fs::path> program_file() {
    if (auto p = env_path("QUARN_UPDATE_TARGET")) return fs::absolute(*p);
    if (running_as_appimage()) return env_path("APPIMAGE");
    auto exe = executable_path();
    // Once an update has been renamed over it, the system reports the running file as
    // "<path> (deleted)"; the program's file is still <path>.
    constexpr std::string_view gone = " (deleted)";
    std::error_code ec;
    if (exe && exe->native().ends_with(gone) && !fs::exists(*exe, ec))
        exe = fs::path(exe->native().substr(0, exe->native().size() - gone.size()));
    return exe;
}

std::error_code replace_executable(const fs::path& staged, const fs::path& target) {
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 0777) | S_IRUSR | S_IXUSR;
    if (auto ec = set_mode_no_follow(staged, mode)) return ec;
    if (::rename(staged.c_str(), target.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

void remember_command_line(int argc, char** argv) {
    std::lock_guard lock(g_mutex);
    g_args.assign(argv, argv + argc);
}

void request_restart(const fs::path& file) {
    std::lock_guard lock(g_mutex);
    g_restart = file;
}

std::optional<fs::path> pending_restart() {
    std::lock_guard lock(g_mutex);
    return g_restart;
}

void restart_if_requested() {
    std::vector<std::string> args;
    fs::path file;
    {
        std::lock_guard lock(g_mutex);
        if (!g_restart) return;
        file = *g_restart;
        args = g_args;
    }
    if (args.empty()) args.push_back(file.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of ours (listening sockets, the browser's channels) may live on in the new
    // program, and it starts with no signal blocked.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
            const int fd = std::atoi(e.path().filename().c_str());
            if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(file.c_str(), argv.data());
    std::fprintf(stderr, "Quarn: 无法启动新版本 %s：%s\n", file.c_str(), std::error_code(errno, std::generic_category()).message().c_str());
}

}  // namespace quarn::platform
