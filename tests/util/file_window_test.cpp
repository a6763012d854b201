#include "util/file_window.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace quarn {
namespace {

// Everything a window gives, a step at a time.
std::string read_through(FileWindow& in, std::size_t step) {
    std::string out;
    for (std::string_view w; !(w = in.window()).empty();) {
        const std::size_t n = std::min(step, w.size());
        out.append(w.substr(0, n));
        in.skip(n);
    }
    return out;
}

// A file is read from its start through the window, whatever the descriptor's own position
// (which it leaves alone), up to its end or the limit given.
TEST(FileWindow, ReadsFromTheStartUpToItsLimitLeavingThePositionAlone) {
    test::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + "\n";
    const int fd = ::open(dir.write("f.txt", text).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
    for (const std::size_t step : {std::size_t{1}, std::size_t{7000}, std::size_t{1} << 20}) {
        FileWindow whole(fd);
        EXPECT_TRUE(read_through(whole, step) == text) << step;
        EXPECT_FALSE(whole.failed());
        EXPECT_EQ(whole.peek(), -1);
    }
    FileWindow limited(fd, 70000);
    EXPECT_EQ(limited.peek(), '0');
    EXPECT_TRUE(read_through(limited, 5000) == text.substr(0, 70000));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1234);
    ::close(fd);
}

}  // namespace
}  // namespace quarn
