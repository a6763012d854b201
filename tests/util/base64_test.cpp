/*
 * Checks that encoding emits the standard padded alphabet, and that lenient decoding takes both
 * alphabets, skips white space and padding, and rejects other characters.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Base64, EncodesStandardPadded) {
    // 0xFB 0xFF splits into 111110, 111111 and 1111 padded to 111100, which gives 62, 63 and 60,
    // so + and / both appear.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"a", "YQ=="},         {"ab", "YWI="},
        {"abc", "YWJj"},   {"\xFB\xFF", "+/8="},  {"hello world", "aGVsbG8gd29ybGQ="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << out;
}

TEST(Base64, DecodesLeniently) {
    const std::pair<std::string_view, std::string> ok[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YWI", "ab"},              // padding optional
        {"Y W\nJ=j", "abc"},        // white space and "=" ignored anywhere
        {"+/8=", "\xFB\xFF"},
        {"-_8", "\xFB\xFF"},        // URL-safe alphabet
        {"-/8", "\xFB\xFF"},        // both alphabets mixed
        {"YWJjY", "abc`"},          // a lone last character gives one byte
    };
    for (const auto& [in, out] : ok) {
        auto r = base64_decode_lenient(in);
        ASSERT_TRUE(r.has_value()) << in;
        EXPECT_EQ(*r, out) << in;
    }
    // Vertical tab is not skipped as white space.
    for (std::string_view bad : {"YW*j", "YWJj\v", "data:YWJj", "YWJj."})
        EXPECT_FALSE(base64_decode_lenient(bad).has_value()) << bad;
}

TEST(Base64, RoundTripsAllByteValues) {
    std::string bytes;
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Slices start at 0, 37, …, 333 of 768 bytes and run 250 to 259 long. They stay in range, and
    // their lengths cover all three remainders mod 3, so every padding form round-trips.
    for (std::size_t len = 0; len < 10; ++len) {
        const std::string in = bytes.substr(len * 37, 250 + len);
        EXPECT_EQ(base64_decode_lenient(base64_encode(in)).value(), in);
    }
}

}  // namespace
}  // namespace quarn
