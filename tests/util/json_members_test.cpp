/*
 * Checks the json readers that return a value only when it fits. text_member and size_member give
 * a member only when it exists with their exact type. parse_json_capped keeps at most a given
 * number of elements in each list but still parses everything after them. read_utf8_file returns a
 * file's bytes only when they are strict UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quarn {
namespace {

TEST(JsonMembers, LenientReadersTakeOnlyTheirOwnType) {
    // The document holds one member of each JSON kind, so each reader can be shown to refuse all
    // the others; big is the largest unsigned 64-bit value.
    const json doc = json::parse(R"({"name": "Steve", "count": 7, "big": 18446744073709551615,
                                     "neg": -1, "real": 2.5, "text_number": "7", "nothing": null})");
    EXPECT_EQ(text_member(doc, "name"), "Steve");
    EXPECT_EQ(text_member(doc, "count"), std::nullopt);
    EXPECT_EQ(text_member(doc, "absent"), std::nullopt);
    // A document that is not an object gives nullopt rather than an error, even though this array
    // holds the key as a string.
    EXPECT_EQ(text_member(json::array({"name"}), "name"), std::nullopt);
    EXPECT_EQ(text_member_or(doc, "name", "x"), "Steve");
    // A null member counts as absent, so the fallback comes back.
    EXPECT_EQ(text_member_or(doc, "nothing", "x"), "x");
    // With no fallback given, a non-object document gives an empty string.
    EXPECT_EQ(text_member_or(json("name"), "name"), "");

    EXPECT_EQ(size_member(doc, "count"), 7u);
    EXPECT_EQ(size_member(doc, "big"), UINT64_MAX);
    // Only a non-negative integer reads as a size: negative, fractional, numeric text, null and
    // absent are all refused.
    for (const char* refused : {"neg", "real", "text_number", "nothing", "absent"})
        EXPECT_EQ(size_member(doc, refused), std::nullopt) << refused;
}

TEST(JsonMembers, ACappedReadKeepsTheFirstElementsOfEachListAndChecksTheRest) {
    struct Case {
        const char* text;
        const char* kept;  // as the capped read gives it, or nullptr when refused
    };
    // With a cap of 2, every list at every depth keeps its own first two elements, and a list past
    // the cap is dropped whole even if it is an object. With a repeated key, the later value wins.
    const Case cases[] = {
        {R"([1,2,3,4])", R"([1,2])"},
        {R"([[1,2,3],{"a":[4,5,6]},{"skipped":[7,[8]]},[9]])", R"([[1,2],{"a":[4,5]}])"},
        {R"({"b":[{"x":1},{"x":2},{"x":3}],"a":"kept"})", R"({"a":"kept","b":[{"x":1},{"x":2}]})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        // What is dropped is still read: a fault in it refuses the text.
        {R"([1,2,{"x":])", nullptr},
        {R"([1,2,[3,)", nullptr},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_capped(c.text, 2);
        if (!c.kept) {
            EXPECT_FALSE(doc.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(doc.has_value()) << c.text << " " << doc.error().message;
        EXPECT_EQ(*doc, json::parse(c.kept)) << c.text;
    }
    // The object records in duplicates each key that appeared more than once.
    EXPECT_EQ(parse_json_capped(R"({"k":1,"k":2})", 2)->get_ref<const json::object_t&>().duplicates,
              std::vector<std::string>{"k"});
    // 300 levels of nesting break the parser's depth limit even though the cap would drop the
    // inner lists, so depth is checked on the parts that are dropped too.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_EQ(parse_json_capped(deep, 2).error().message, "JSON 嵌套层数超过 256 层");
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
    // Valid files come back byte for byte; every invalid one fails with the same decoding message.
    for (const auto& [bytes, valid] : rows) {
        auto text = read_utf8_file(dir.write("f.json", bytes));
        EXPECT_EQ(text.has_value(), valid) << testing::PrintToString(bytes);
        if (text) {
            EXPECT_EQ(*text, bytes);
        } else {
            EXPECT_EQ(text.error().message, "stream did not contain valid UTF-8");
        }
    }
    // A missing file fails with its own message, not the UTF-8 one.
    auto missing = read_utf8_file(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "文件或文件夹不存在");
}

}  // namespace
}  // namespace quarn
