#include "util/text.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCharacterButKeepsInnerOnes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  Steve  ", "Steve"},
        {"\u3000\u3000名字 带空格\u3000", "名字 带空格"},
        {"\t\u00a0x\u2003\u205f\n", "x"},
        {"\u3000 \u3000", ""},
        {"", ""},
        {"\xE3\x80", "\xE3\x80"},  // a cut-off sequence is not white space
        {"a\xC2", "a\xC2"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(trim_unicode(in), want) << in;
    EXPECT_EQ(trim_unicode_end("\tline \r\u3000"), "\tline");
}

TEST(UnicodeSpace, SplitsAtRunsAndDropsEmptyPieces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_ws("  -Xss2m \t\u3000-Dfoo=${x}  "), (V{"-Xss2m", "-Dfoo=${x}"}));
    EXPECT_EQ(split_unicode_ws(" \u3000 "), V{});
    EXPECT_EQ(split_unicode_ws("one"), V{"one"});
}

}  // namespace
}  // namespace quarn
