#pragma once
// An open file read from its start through a small window, never whole: for readers of files
// that may be large and are read often (the asset index, the record of checked files). Memory a
// process touches for the first time costs more than the reading itself, and a file of any
// length costs the window alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn {

class FileWindow {
public:
    // Reads the open file `fd` (the caller's, left open) at its positions from 0 on (`pread`: its
    // own position is left alone), at most `limit` bytes.
    explicit FileWindow(int fd, std::uint64_t limit = UINT64_MAX) : fd_(fd), left_(limit) {}
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // The bytes at hand from the next one on, the next window read when none are: empty at the
    // end, or after a read failed (`failed`).
    std::string_view window() {
        if (at_ == end_) refill();
        return {buf_ + at_, end_ - at_};
    }
    // The next byte, or -1 at the end.
    int peek() {
        if (at_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(buf_[at_]);
    }
    // A step past `n` bytes of the window.
    void skip(std::size_t n = 1) { at_ += n; }
    bool failed() const { return failed_; }

private:
    bool refill();

    int fd_;
    std::uint64_t offset_ = 0, left_;
    char buf_[64 * 1024];
    std::size_t at_ = 0, end_ = 0;
    bool failed_ = false;
};

}  // namespace quarn
