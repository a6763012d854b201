// A value written to a file as it is made, or into blocks of text, is the same text as the one
// built whole: large texts that pass the writer's buffer, small pieces that gather in it, and
// invalid UTF-8 replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/json.hpp"

namespace quarn {
namespace {

std::string written(const json& value) {
    std::FILE* f = std::tmpfile();
    write_compact_json(f, value);
    std::fflush(f);
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    const std::size_t got = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(got);
    return out;
}

TEST(JsonWriter, WrittenAsMadeIsTheTextBuiltWhole) {
    json list = json::array();
    for (int i = 0; i < 3000; ++i)
        list.push_back({{"file_name", "m" + std::to_string(i) + ".jar"}, {"enabled", i % 2 == 0}, {"size", i}, {"icon", nullptr}});
    list.push_back({{"icon", "data:image/png;base64," + std::string(200 * 1024, 'A')}});
    list.push_back({{"name", "名称 \"quoted\" \\ \n\t\x01 bad \xff\xfe end"}});
    const std::string whole = compact_json(list);
    ASSERT_GT(whole.size(), 256u * 1024);
    EXPECT_EQ(written(list), whole);
    EXPECT_EQ(written(json(nullptr)), "null");

    const json kinds = json::parse(R"({"a":[],"b":{},"c":[1,-2,18446744073709551615,-9223372036854775808,0.5,-1e300,3.0],
                                      "d":[true,false,null,""],"e":{"nested":[{"x":"y"}]}})");
    EXPECT_EQ(written(kinds), compact_json(kinds));
    EXPECT_EQ(compact_json(kinds), R"({"a":[],"b":{},"c":[1,-2,18446744073709551615,-9223372036854775808,0.5,-1e+300,3.0],)"
                                   R"("d":[true,false,null,""],"e":{"nested":[{"x":"y"}]}})");

    // In blocks: text before and after the value, blocks of one byte, of a few, of more than all.
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}, std::size_t{1} << 30}) {
        for (const json* value : {static_cast<const json*>(&list), &kinds}) {
            TextBlocks text(block);
            text.append("{\"value\":");
            text.append_json(*value);
            text.append("}");
            std::string joined;
            for (const auto& b : text.blocks()) {
                EXPECT_LE(b.size(), block);
                EXPECT_FALSE(b.empty());
                joined += b;
            }
            EXPECT_EQ(joined, "{\"value\":" + compact_json(*value) + "}") << block;
            EXPECT_EQ(text.size(), joined.size()) << block;
        }
    }
}

}  // namespace
}  // namespace quarn
