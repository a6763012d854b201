#pragma once
// Another process that holds a flock on a file or folder until this object goes: what a second
// user who may read a shared folder can do to it at any time.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace quarn::test {

class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& p, int how = LOCK_EX) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Only its own two pipe ends stay open: a copy of another holder's pipe would keep that
            // one waiting for ever, and a copy of a socket would keep a connection open.
            const unsigned lo = std::min(ready[1], done[0]), hi = std::max(ready[1], done[0]);
            if (lo > 3) ::close_range(3, lo - 1, 0);
            if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
            ::close_range(hi + 1, ~0U, 0);
            const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const char ok = fd >= 0 && ::flock(fd, how | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (::read(done[0], &c, 1) < 0) {  // until the test lets go (or ends)
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char ok = '0';
        while (::read(ready[0], &ok, 1) < 0) {
        }
        ::close(ready[0]);
        held_ = ok == '1';
    }
    ~HeldLock() {
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Whether the other process took the lock.
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool held_ = false;
};

}  // namespace quarn::test
