/*
 * Checks the UTF-8 text helpers: trimming and splitting at Unicode white space, validity checking,
 * lossy repair, counting characters, decoding code points, and removing control and direction
 * characters. Each test runs a table of inputs through the helpers and compares the exact bytes
 * that come out. The tables include malformed and cut-off byte sequences.
 */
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
    // Besides ASCII white space, U+3000, U+00A0, U+2003 and U+205F are trimmed; an incomplete
    // trailing sequence is kept as raw bytes.
    for (auto [in, want] : cases) EXPECT_EQ(trim_unicode(in), want) << in;
    // Only the end is trimmed: the leading tab stays while the carriage return and U+3000 go.
    EXPECT_EQ(trim_unicode_end("\tline \r\u3000"), "\tline");
}

TEST(UnicodeSpace, SplitsAtRunsAndDropsEmptyPieces) {
    using V = std::vector<std::string_view>;
    // A mixed run of spaces, a tab and U+3000 counts as one separator, and "${x}" passes through
    // untouched.
    EXPECT_EQ(split_unicode_ws("  -Xss2m \t\u3000-Dfoo=${x}  "), (V{"-Xss2m", "-Dfoo=${x}"}));
    EXPECT_EQ(split_unicode_ws(" \u3000 "), V{});
    EXPECT_EQ(split_unicode_ws("one"), V{"one"});
}

TEST(Utf8, OneWalkForValidityReplacementCountingAndCodePoints) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::string_view lossy;
        std::string_view first_two;
        std::u32string_view code_points;
    };
    // Each bad sequence yields its own count of U+FFFD. A cut-off E4 B8 gives one, an overlong C0
    // 80 gives two, a surrogate gives three, and a code point above U+10FFFF gives four.
    const Case cases[] = {
        {"a中😀", true, "a中😀", "a中", U"a中😀"},
        {"\xE4\xB8" "x", false, "\uFFFDx", "\xE4\xB8" "x", U"\uFFFDx"},      // a cut-off character is one
        {"\xC0\x80z", false, "\uFFFD\uFFFDz", "\xC0\x80", U"\uFFFD\uFFFDz"},  // overlong
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD", "\xED\xA0", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xFF" "ab", false, "\uFFFDab", "\xFF" "a", U"\uFFFDab"},           // no lead byte skips ahead
        {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
        // first_chars counts each replacement as one character but returns the input bytes, so
        // invalid bytes come back unchanged.
        EXPECT_EQ(first_chars(c.bytes, 2), c.first_two) << c.bytes;
        std::u32string points;
        std::string again;
        // There is no increment here: next_code_point moves i past each sequence itself.
        // Re-encoding its points must reproduce utf8_lossy's bytes.
        for (std::size_t i = 0; i < c.bytes.size();) {
            points += next_code_point(c.bytes, i);
            append_utf8(again, points.back());
        }
        EXPECT_EQ(points, c.code_points) << c.bytes;
        EXPECT_EQ(again, c.lossy) << c.bytes;
    }
}

// Names from outside lose their control and direction characters; the in-place form gives the
// same text as the copying one, a cut-off sequence at the end included.
TEST(ControlChars, LeftOutInPlaceAsInACopy) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain 名称", "plain 名称"},
        {"\x1b[31mRed\x07", "[31mRed"},
        {"a\r\n\tb\x7f", "ab"},
        {"\u202eevil\u2066x\u2069\u200e\u200f\u2028\u2029\u061c", "evilx"},
        {"\xc2\x85" "C1\xc2\xa0", "C1\xc2\xa0"},  // C1 goes, a no-break space stays
        {"\n\n\n", ""},
        {"end\xe2\x80", "end\xe2\x80"},
    };
    // Both forms run on every input, including a trailing cut-off sequence that must be kept, not
    // read past.
    for (auto [in, want] : cases) {
        EXPECT_EQ(without_control_chars(in), want);
        std::string text(in);
        drop_control_chars(text);
        EXPECT_EQ(text, want);
    }
}

}  // namespace
}  // namespace quarn
