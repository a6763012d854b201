/*
 * Starts children with posix_spawn and follows them to their end. Child::spawn builds the pipes,
 * file actions, signal attributes, argv and a merged environment, then hands the reading ends to
 * the Child. take_stdout and take_stderr move those ends into PipeReaders. reap, guarded by a
 * per-child mutex, records the exit status once, so kill_group cannot signal a pid that has been
 * reused. capture drains both pipes with poll while a callback decides when to kill the group; the
 * two run_capture overloads build that callback from a wall-clock deadline or from /proc readings
 * of the group's processor ticks and thread states.
 */
#include "platform/process.hpp"
#include "platform/system_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

extern char** environ;

namespace quarn::platform {

namespace {

std::string errno_text(int err) { return errno_reason(err); }

// Resets to -1, so a later call on the same variable, such as from cleanup, does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A signal death is reported in shell style: SIGKILL (9) gives code 137 with signal 9. A status
// that is neither an exit nor a signal leaves both at zero.
ExitStatus decode(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st), s.code = 128 + WTERMSIG(st);
    return s;
}

// Keeps our variables in their order and the first entry of any repeated name, and drops entries
// without '='. An override replaces a value in place, a new name goes at the end, and a missing
// value deletes the name. Example: environ A=1 B=2 with {B=3, A removed, C=4} gives B=3 C=4.
std::vector<std::string> build_env(const SpawnOptions& o) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        auto name = entry.substr(0, eq);
        if (vars.emplace(name, entry).second) order.push_back(name);
    }
    for (const auto& [name, value] : o.env) {
        if (value) {
            if (!vars.count(name)) order.push_back(name);
            vars[name] = name + "=" + *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& name : order)
        if (auto it = vars.find(name); it != vars.end()) out.push_back(it->second);
    return out;
}

// RAII holders for the spawn attributes.
struct Actions {
    posix_spawn_file_actions_t a;
    Actions() { posix_spawn_file_actions_init(&a); }
    ~Actions() { posix_spawn_file_actions_destroy(&a); }
};
struct Attrs {
    posix_spawnattr_t a;
    Attrs() { posix_spawnattr_init(&a); }
    ~Attrs() { posix_spawnattr_destroy(&a); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

PipeReader::~PipeReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Drops the consumed bytes first, so buf_ holds only unread data. One successful read appends and
// answers true. End of stream or an error closes the descriptor, and every later call then answers
// false.
bool PipeReader::fill() {
    if (fd_ < 0) return false;
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> PipeReader::next_line() {
    for (;;) {
        // Searches from pos_, so lines already returned are not scanned again.
        const auto nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!fill()) {
            // At end of stream, leftover bytes without a newline form the last line. Example:
            // "a\r\nb" gives "a", then "b", then nothing.
            if (pos_ >= buf_.size()) return std::nullopt;
            std::string line = buf_.substr(pos_);
            buf_.clear();
            pos_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
    }
}

// Reads to the end of the stream, then answers whatever next_line had not yet consumed.
std::string PipeReader::read_all() {
    while (fill()) {
    }
    std::string out = buf_.substr(pos_);
    buf_.clear();
    pos_ = 0;
    return out;
}

// ---------------------------------------------------------------------------------------------

std::expected<Child, std::string> Child::spawn(const SpawnOptions& o) {
    if (o.program.empty()) return std::unexpected(std::string("没有指定要启动的程序"));
    // -1 marks a pipe end that was not made, so cleanup can close all four whichever pipes exist.
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    };
    // The pipes are close-on-exec: the child gets the write ends only through the dup2 actions,
    // which clear the flag on descriptors 1 and 2, and never gets the read ends.
    if ((o.out == Stdio::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.err == Stdio::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        const int err = errno;
        cleanup();
        return std::unexpected(errno_text(err));
    }

    Actions actions;
    // Standard input is always /dev/null, so a child that reads input sees end of file instead of
    // sharing ours.
    posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
    // Stdio::inherit adds no action, so the child keeps our descriptor.
    auto route = [&](Stdio how, int target, int pipe_write) {
        if (how == Stdio::pipe) posix_spawn_file_actions_adddup2(&actions.a, pipe_write, target);
        else if (how == Stdio::null) posix_spawn_file_actions_addopen(&actions.a, target, "/dev/null", O_WRONLY, 0);
    };
    route(o.out, 1, out_pipe[1]);
    route(o.err, 2, err_pipe[1]);
    // Whatever else this process has open (sockets, files of other threads) stays out.
    posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
    const std::string cwd = o.cwd ? o.cwd->string() : std::string();
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions.a, cwd.c_str());

    Attrs attrs;
    // The child starts with no signal blocked and with every signal whose action can change set
    // back to its default, whatever handlers this process installed. SIGKILL and SIGSTOP are left
    // out because their action cannot change.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attrs.a, &none);
    posix_spawnattr_setsigdefault(&attrs.a, &all);
    // Group 0 makes the child lead a new group whose id is its pid; kill_group's -pid_ and
    // group_activity rely on this.
    posix_spawnattr_setpgroup(&attrs.a, 0);
    posix_spawnattr_setflags(&attrs.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv and envp point into argv_store and env_store, which stay alive until the spawn call
    // returns.
    std::vector<std::string> argv_store;
    argv_store.push_back(o.program);
    argv_store.insert(argv_store.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = build_env(o);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // Only a name without a slash is searched in PATH; "./tool" or "/usr/bin/tool" is used as
    // given.
    const bool search = o.program.find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, o.program.c_str(), &actions.a, &attrs.a, argv.data(), envp.data())
                          : posix_spawn(&pid, o.program.c_str(), &actions.a, &attrs.a, argv.data(), envp.data());
    // Our copies of the write ends close whether or not the spawn worked; otherwise the readers
    // would never see end of file after the child exits.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        cleanup();
        // posix_spawn answers the error number itself instead of setting errno.
        return std::unexpected(o.program + ": " + errno_text(rc));
    }
    Child c;
    c.pid_ = pid;
    c.out_fd_ = std::exchange(out_pipe[0], -1);
    c.err_fd_ = std::exchange(err_pipe[0], -1);
    return c;
}

// The mutex stays where it is and only its owning pointer moves. The moved-from Child keeps pid -1
// and no descriptors, so its destructor does nothing.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      mutex_(std::move(o.mutex_)),
      status_(o.status_) {}

Child::~Child() {
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (pid_ > 0 && !status_) {
        // Reap it whenever it ends so it does not linger as a zombie.
        std::thread([pid = pid_] {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

std::optional<PipeReader> Child::take_stdout() {
    if (out_fd_ < 0) return std::nullopt;
    return PipeReader(std::exchange(out_fd_, -1));
}

std::optional<PipeReader> Child::take_stderr() {
    if (err_fd_ < 0) return std::nullopt;
    return PipeReader(std::exchange(err_fd_, -1));
}

// A recorded status, or a child that never started, answers at once.
std::optional<ExitStatus> Child::reap(bool block) {
    {
        std::lock_guard lock(*mutex_);
        if (status_ || pid_ <= 0) return status_;
    }
    if (block) {
        // Wait without reaping, so the pid stays ours (and `kill_group` stays safe) until the
        // reaping below happens under the lock.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard lock(*mutex_);
    if (status_) return status_;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // r == 0 means the child is still running: status_ stays empty and try_wait answers nothing.
    if (r == pid_) status_ = decode(st);
    else if (r < 0) status_ = ExitStatus{-1, 0};  // not our child any more (reaped elsewhere)
    return status_;
}

ExitStatus Child::wait() {
    for (;;)
        if (auto s = reap(true)) return *s;
}

std::optional<ExitStatus> Child::try_wait() { return reap(false); }

void Child::kill_group(int sig) {
    std::lock_guard lock(*mutex_);
    if (status_ || pid_ <= 0) return;
    // Falls back to the single pid when no process is left in a group of that id.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

// Kills both the group and the process, because the pid need not lead a group. Answers true when
// either signal reached something.
bool kill_process_tree(pid_t pid) {
    if (pid <= 0) return false;
    const bool group = ::kill(-pid, SIGKILL) == 0;
    const bool single = ::kill(pid, SIGKILL) == 0;
    return group || single;
}

// ---------------------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Runs the child to its end with both outputs drained together. `next_check` is asked how long
// to wait before asking again, or answers nothing when the child must be stopped.
std::expected<Captured, std::string> capture(SpawnOptions options,
                                             const std::function<std::optional<std::chrono::milliseconds>(pid_t)>& next_check) {
    // Both outputs become pipes whatever the caller asked, because this loop reads them.
    options.out = Stdio::pipe;
    options.err = Stdio::pipe;
    auto child = Child::spawn(options);
    if (!child) return std::unexpected(child.error());
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    Captured cap;
    // Starting at now makes next_check run before the first poll.
    auto check_at = Clock::now();
    bool killed = false;
    std::string* sinks[2] = {&cap.out, &cap.err};
    int fds[2] = {out->fd(), err->fd()};
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (Clock::now() >= check_at) {
            if (killed) break;  // something outside the group still holds the pipes
            if (const auto wait = next_check(child->pid())) {
                check_at = Clock::now() + *wait;
            } else {
                child->kill_group(SIGKILL);
                cap.timed_out = killed = true;
                // After the kill, the pipes get one more second to close. If they are still open
                // at the next check, the loop ends without them.
                check_at = Clock::now() + std::chrono::seconds(1);
            }
        }
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) p[n] = {fds[i], POLLIN, 0}, which[n++] = i;
        // Rounded up, so a remaining 0.4 ms polls for 1 ms instead of spinning with 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(check_at - Clock::now()).count();
        const int ready = left > 0 ? ::poll(p, static_cast<nfds_t>(n), static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        // A timeout or error goes back to the top, where the check time is looked at again.
        if (ready <= 0) continue;
        for (int k = 0; k < n; ++k) {
            // POLLHUP and POLLERR count too. The read then answers 0 or fails, and that pipe is
            // dropped from the set.
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
            if (got > 0) sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) fds[which[k]] = -1;
        }
    }
    // Runs only after both pipes are done or given up on.
    cap.status = child->wait();
    return cap;
}

// What the processes of a group are doing now: the processor time they used (their reaped
// children's included) and whether any of their threads runs, waits for a processor or waits
// on the disk.
struct GroupActivity {
    std::uint64_t ticks = 0;
    bool busy = false;
};

// The fields of a /proc stat line after the command name: state first.
std::vector<std::string_view> stat_fields(std::string_view line) {
    std::vector<std::string_view> out;
    // Splits after the last ')' because the command name may itself hold spaces and parentheses.
    // Example: "42 (a b) S 1 42" gives "S", "1", "42".
    const auto close = line.rfind(')');
    if (close == std::string_view::npos) return out;
    line.remove_prefix(close + 1);
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto stop = std::min(line.find(' '), line.size());
        out.push_back(line.substr(0, stop));
        line.remove_prefix(stop);
    }
    return out;
}

std::string read_small_file(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process that ended meanwhile gives empty text, and stat_fields then answers no fields.
    if (fd < 0) return text;
    char buf[1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// R is running or waiting for a processor; D is waiting on the disk.
bool running_state(std::string_view state) { return state == "R" || state == "D"; }

std::uint64_t number(std::string_view text) {
    std::uint64_t v = 0;
    // A field that is not a number leaves 0.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

GroupActivity group_activity(pid_t group) {
    namespace fs = std::filesystem;
    GroupActivity a;
    const std::string group_text = std::to_string(group);
    std::error_code ec;
    // An error in the listing ends the scan with what was counted so far.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = read_small_file(it->path() / "stat");
        const auto f = stat_fields(line);
        // state, ppid, pgrp, ... utime (12th), stime, cutime, cstime
        if (f.size() < 15 || f[2] != group_text) continue;
        // Index 2 is the group. Adding the reaped children's times keeps the work of helpers that
        // already exited.
        a.ticks += number(f[11]) + number(f[12]) + number(f[13]) + number(f[14]);
        // Thread states are read only until one busy thread is found in the whole group, but ticks
        // are still summed for every process.
        if (a.busy) continue;
        std::error_code task_ec;
        for (fs::directory_iterator t(it->path() / "task", task_ec), tend; !task_ec && t != tend; t.increment(task_ec)) {
            const std::string task_line = read_small_file(t->path() / "stat");  // the fields point into it
            const auto tf = stat_fields(task_line);
            if (!tf.empty() && running_state(tf[0])) {
                a.busy = true;
                break;
            }
        }
    }
    return a;
}

}  // namespace

std::expected<Captured, std::string> run_capture(SpawnOptions options, std::chrono::milliseconds limit) {
    // The deadline is fixed once. Each check answers the whole remaining time, so the loop wakes
    // for the deadline or for output.
    const auto deadline = Clock::now() + limit;
    return capture(std::move(options), [&](pid_t) -> std::optional<std::chrono::milliseconds> {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        return left;
    });
}

std::expected<Captured, std::string> run_capture(SpawnOptions options, WorkLimit limit) {
    // Milliseconds per clock tick. At 100 ticks per second a tick is 10 ms, so a cpu limit of 30 s
    // allows 3000 ticks. The max guards against a sysconf answer below 1.
    const auto tick = std::chrono::milliseconds(1000) / std::max(1L, ::sysconf(_SC_CLK_TCK));
    const auto cpu_ticks = static_cast<std::uint64_t>(limit.cpu / tick);
    // Checks every tenth of the idle limit, kept between 20 and 250 ms: an idle limit of 1 s
    // checks every 100 ms, one of 10 s every 250 ms.
    const auto interval = std::clamp(limit.idle / 10, std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    std::uint64_t last_ticks = 0;
    auto last_progress = Clock::now();
    return capture(std::move(options), [&](pid_t group) -> std::optional<std::chrono::milliseconds> {
        const auto now = Clock::now();
        const auto a = group_activity(group);
        if (a.ticks > cpu_ticks) return std::nullopt;
        // Progress means a running or disk-waiting thread, or any change in the tick total since
        // the last check.
        if (a.busy || a.ticks != last_ticks) last_progress = now;
        last_ticks = a.ticks;
        // Idle time is counted from the last check that saw progress.
        if (now - last_progress >= limit.idle) return std::nullopt;
        return interval;
    });
}

}  // namespace quarn::platform
