/*
 * Tests Result and QUARN_TRY. number and step each return a value or a failure, and both chains
 * them. The test checks that the first failure returns at once with its message and kind, and that
 * success gives the value.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

Result<int> number(bool ok) {
    if (!ok) return fail("没有数字", ErrorKind::not_found);
    return 41;
}

// ran counts every call, so the test can tell whether a step after an earlier failure was reached.
Result<void> step(bool ok, int& ran) {
    ++ran;
    if (!ok) return fail("这一步失败了", ErrorKind::refused);
    return {};
}

Result<std::string> both(bool first, bool second, int& ran) {
    const int n = QUARN_TRY(number(first));
    QUARN_TRY(step(second, ran));
    return std::to_string(n + 1);
}

TEST(Errors, TryReturnsTheFirstFailureWithItsKindAndOtherwiseTheValue) {
    int ran = 0;
    EXPECT_EQ(both(true, true, ran).value(), "42");
    EXPECT_EQ(ran, 1);

    auto no_number = both(false, true, ran);
    ASSERT_FALSE(no_number);
    EXPECT_EQ(no_number.error().message, "没有数字");
    EXPECT_EQ(no_number.error().kind, ErrorKind::not_found);
    EXPECT_EQ(ran, 1) << "nothing after the failure runs";

    auto refused = both(true, false, ran);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);

    // A message put around a failure keeps its kind.
    const Error cause{"连接失败", ErrorKind::network};
    // fail given an Error keeps that error's kind under the new message; given only a message, the
    // kind is other.
    Result<int> framed = fail("下载失败: " + cause.message, cause);
    EXPECT_EQ(framed.error().kind, ErrorKind::network);
    EXPECT_EQ(Result<int>(fail("x")).error().kind, ErrorKind::other);
}

}  // namespace
}  // namespace quarn
