/*
 * Fills the window from the file's next unread position, using `pread` at an offset kept here, and
 * never asks for more than the bytes left of the limit.
 */
#include "util/file_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarn {

bool FileWindow::refill() {
    at_ = end_ = 0;
    if (failed_ || left_ == 0) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, left_));
    ssize_t n;
    while ((n = ::pread(fd_, buf_, want, static_cast<off_t>(offset_))) < 0 && errno == EINTR) {
    }
    // A read of zero bytes is the file's end, not a failure; only a negative count sets `failed_`.
    if (n <= 0) {
        failed_ = n < 0;
        return false;
    }
    offset_ += static_cast<std::uint64_t>(n);
    left_ -= static_cast<std::uint64_t>(n);
    end_ = static_cast<std::size_t>(n);
    return true;
}

}  // namespace quarn
