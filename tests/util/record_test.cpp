/*
 * Checks the QUARN_RECORD and QUARN_LENIENT_RECORD macros, which give a struct JSON reading and
 * writing through its listed fields. A strict record fails on the first bad field in declared
 * order and also accepts an array of values in field order. A lenient record keeps the default of
 * each field that does not fit and leaves out list elements that do not read. Writing puts every
 * field under its key, and what is written reads back equal.
 */
#include "util/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Inner serves as Strict's optional member and as Hit's list elements, where its strict reading
// decides which elements are kept.
struct Inner {
    std::string name;
    std::optional<std::uint32_t> size;
};
QUARN_RECORD(Inner, name, size)

struct Strict {
    std::string root;
    std::uint32_t memory = 0;
    std::optional<std::string> server;
    std::optional<Inner> inner;
    std::vector<std::string> parts;
};
// The order of this field list sets the order in which faults are checked and the order of values
// in the array form.
QUARN_RECORD(Strict, root, memory, server, inner, parts)

struct Hit {
    // Lenient reading keeps this initializer when title does not fit.
    std::string title = "untitled";
    std::uint64_t downloads = 0;
    bool featured = false;
    std::vector<std::string> categories;
    std::optional<std::string> icon;
    std::vector<Inner> files;
};
QUARN_LENIENT_RECORD(Hit, title, downloads, featured, categories, icon, files)

TEST(Records, StrictReadingOfWhatThePageSends) {
    // extra is not a field and is ignored.
    const json full = {{"root", "/r"}, {"memory", 2048}, {"server", "h:1"}, {"inner", {{"name", "n"}, {"size", 5}}},
                       {"parts", {"a", "b"}}, {"extra", true}};
    auto r = read_json<Strict>(full);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->memory, 2048u);
    EXPECT_EQ(r->inner->size, 5u);
    EXPECT_EQ(r->parts, (std::vector<std::string>{"a", "b"}));

    // Optional members may be absent or null; the order of the fields decides which fault shows.
    auto minimal = read_json<Strict>({{"root", "/r"}, {"memory", 1}, {"server", nullptr}, {"parts", json::array()}});
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_FALSE(minimal->server || minimal->inner);

    // Each fault is the first in field order. In the second case root and memory are both wrong,
    // but root is reported. The array form needs exactly one value per field, so 2 values are too
    // few and 6 too many.
    const std::vector<std::pair<json, std::string>> faults = {
        {{{"memory", 1}}, "missing field `root`"},
        {{{"root", 5}, {"memory", "x"}}, "invalid type: integer `5`, expected a string"},
        {{{"root", "/r"}, {"memory", -1}, {"parts", {}}}, "invalid value: integer `-1`, expected u32"},
        {{{"root", "/r"}, {"memory", 1}, {"inner", {{"size", 1}}}, {"parts", {}}}, "missing field `name`"},
        {{{"root", "/r"}, {"memory", 1}}, "missing field `parts`"},
        {json("text"), "invalid type: string \"text\", expected struct Strict"},
        {json::array({"/r", 1}), "invalid length 2, expected struct Strict with 5 elements"},
        {json::array({"/r", 1, nullptr, nullptr, json::array(), 7}), "invalid length 6, expected fewer elements in array"},
        {json::array({"/r", "1", nullptr, nullptr, json::array()}), "invalid type: string \"1\", expected u32"},
    };
    for (const auto& [value, message] : faults) {
        auto bad = read_json<Strict>(value);
        ASSERT_FALSE(bad) << value;
        EXPECT_EQ(bad.error().message, message) << value;
    }

    // The record's values in field order are accepted as well.
    auto array = read_json<Strict>(json::array({"/r", 3, "h", {{"name", "n"}}, {"p"}}));
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->server, "h");
    EXPECT_EQ(array->inner->name, "n");
}

TEST(Records, LenientReadingKeepsDefaultsForWhatDoesNotFit) {
    // title is a number and featured a string, so both keep their defaults. categories drops the
    // 3, and icon is an object, not a string, so it stays empty.
    const json reply = {{"title", 7},
                        {"downloads", 120},
                        {"featured", "yes"},
                        {"categories", {"a", 3, "b"}},
                        {"icon", {{"url", "x"}}},
                        {"files", {{{"name", "f"}}, "junk", {{"size", 1}}}}};
    auto hit = read_json<Hit>(reply);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, "untitled");
    EXPECT_EQ(hit->downloads, 120u);
    EXPECT_FALSE(hit->featured);
    EXPECT_EQ(hit->categories, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(hit->icon);
    ASSERT_EQ(hit->files.size(), 1u) << "a strict element that does not read is left out";
    EXPECT_EQ(hit->files[0].name, "f");

    // Null, a string or an array in place of an object gives a record of defaults, not an error.
    for (const json& odd : {json(nullptr), json("x"), json::array({1, 2})}) {
        auto dflt = read_json<Hit>(odd);
        ASSERT_TRUE(dflt);
        EXPECT_EQ(dflt->title, "untitled");
    }
}

TEST(Records, WritingPutsEveryFieldUnderItsKey) {
    Strict s{"/r", 1, std::nullopt, Inner{"n", 3}, {"p"}};
    // An empty optional is written as null rather than leaving its key out.
    const json j = s;
    EXPECT_EQ(j, (json{{"root", "/r"}, {"memory", 1}, {"server", nullptr}, {"inner", {{"name", "n"}, {"size", 3}}},
                       {"parts", {"p"}}}));
    // record_keys gives the keys in declared order.
    EXPECT_EQ(record_keys<Hit>(), (std::vector<std::string_view>{"title", "downloads", "featured", "categories", "icon", "files"}));
    // What is written reads back the same.
    auto back = read_json<Strict>(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(json(*back), j);
}

}  // namespace
}  // namespace quarn
