#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quarn {
namespace {

TEST(JsonMembers, LenientReadersTakeOnlyTheirOwnType) {
    const json doc = json::parse(R"({"name": "Steve", "count": 7, "big": 18446744073709551615,
                                     "neg": -1, "real": 2.5, "text_number": "7", "nothing": null})");
    EXPECT_EQ(text_member(doc, "name"), "Steve");
    EXPECT_EQ(text_member(doc, "count"), std::nullopt);
    EXPECT_EQ(text_member(doc, "absent"), std::nullopt);
    EXPECT_EQ(text_member(json::array({"name"}), "name"), std::nullopt);
    EXPECT_EQ(text_member_or(doc, "name", "x"), "Steve");
    EXPECT_EQ(text_member_or(doc, "nothing", "x"), "x");
    EXPECT_EQ(text_member_or(json("name"), "name"), "");

    EXPECT_EQ(size_member(doc, "count"), 7u);
    EXPECT_EQ(size_member(doc, "big"), UINT64_MAX);
    for (const char* refused : {"neg", "real", "text_number", "nothing", "absent"})
        EXPECT_EQ(size_member(doc, refused), std::nullopt) << refused;
}

TEST(JsonMembers, ReadUtf8FileRefusesWhatIsNotStrictUtf8) {
    test::TempDir dir;
    const std::pair<std::string, bool> rows[] = {
        {"plain", true},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},  // é, 中 and an emoji
        {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF, the last code point
        {"\xC0\x80", false},                             // overlong NUL
        {"\xE0\x80\x80", false},                         // overlong three-byte form
        {"\xED\xA0\x80", false},                         // a surrogate
        {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xE4\xB8", false},                             // cut short
        {"a\x80", false},                                // a lone continuation byte
    };
    for (const auto& [bytes, valid] : rows) {
        auto text = read_utf8_file(dir.write("f.json", bytes));
        EXPECT_EQ(text.has_value(), valid) << testing::PrintToString(bytes);
        if (text) EXPECT_EQ(*text, bytes);
        else EXPECT_EQ(text.error().message, "stream did not contain valid UTF-8");
    }
    auto missing = read_utf8_file(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "文件或文件夹不存在");
}

}  // namespace
}  // namespace quarn
