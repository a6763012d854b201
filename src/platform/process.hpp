#pragma once
// Child processes. Every child starts in a process group of its own (so stopping it stops
// whatever it started), with its standard input on /dev/null, its standard output and error
// piped to us, sent to /dev/null or shared with ours, in a chosen working folder, and with no
// other descriptor of ours open in it. No console window is involved on this system.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::platform {

enum class Stdio { pipe, null, inherit };

struct SpawnOptions {
    // A program name without "/" is looked up in PATH.
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::optional<std::filesystem::path> cwd;
    Stdio out = Stdio::pipe;
    Stdio err = Stdio::pipe;
    // Environment changes on top of ours: a value sets the variable, no value removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct ExitStatus {
    int code = 0;    // the exit code; 128 + the signal number when a signal ended it
    int signal = 0;  // the signal that ended it, else 0
    bool success() const { return code == 0 && signal == 0; }
};

// The reading end of a child's output pipe.
class PipeReader {
public:
    explicit PipeReader(int fd) : fd_(fd) {}
    PipeReader(PipeReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), pos_(o.pos_) {}
    PipeReader& operator=(PipeReader&&) = delete;
    ~PipeReader();

    // The next line without its "\n" (and without a "\r" before it); the last line may lack
    // the "\n". Nothing at the end of the stream. Blocks.
    std::optional<std::string> next_line();
    // Everything up to the end of the stream. Blocks.
    std::string read_all();
    int fd() const { return fd_; }

private:
    bool fill();
    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
};

class Child {
public:
    // The message is the system's description of why the program could not be started.
    static std::expected<Child, std::string> spawn(const SpawnOptions& options);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) = delete;
    // A child that was not waited for is reaped in the background; it is not stopped.
    ~Child();

    pid_t pid() const { return pid_; }

    // The output pipes, for one reader each; nothing when not piped or already taken.
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();

    // Waits for the child to end. Safe to call while other threads read its pipes or call
    // `kill_group`; only one thread may wait.
    ExitStatus wait();
    std::optional<ExitStatus> try_wait();

    // Sends `sig` to the child's whole process group; a no-op once it has been reaped.
    void kill_group(int sig);

private:
    Child() = default;
    std::optional<ExitStatus> reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    std::optional<ExitStatus> status_;
};

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;  // the process group was killed at the time limit
};

// Runs a program to its end with both outputs captured (drained together, so a chatty child
// never blocks). At the time limit the whole process group is killed and `timed_out` is set.
std::expected<Captured, std::string> run_capture(SpawnOptions options, std::chrono::milliseconds limit);

// A limit for a child whose speed depends on how busy the machine is rather than on the clock:
// it is stopped only when its whole process group has made no progress for `idle` (none of its
// threads ran, waited for a processor or waited on the disk) or has used more than `cpu` of
// processor time in all (it spins).
struct WorkLimit {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds cpu;
};
// The same as above, stopped by a work limit instead of a time limit.
std::expected<Captured, std::string> run_capture(SpawnOptions options, WorkLimit limit);

// Stops a process and its group by id (for a process started earlier, known by its pid).
// Answers false when no such process exists.
bool kill_process_tree(pid_t pid);

}  // namespace quarn::platform
