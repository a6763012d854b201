// The answer written to a terminal as it is made is the same text as the one built whole: large
// texts that pass the writer's buffer, small pieces that gather in it, and invalid UTF-8 replaced.
#include "shell/wire.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quarn::shell {
namespace {

std::string written(const json& value) {
    std::FILE* f = std::tmpfile();
    write_wire(f, value);
    std::fflush(f);
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    const std::size_t got = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(got);
    return out;
}

TEST(Wire, WrittenAsMadeIsTheTextBuiltWhole) {
    json list = json::array();
    for (int i = 0; i < 3000; ++i)
        list.push_back({{"file_name", "m" + std::to_string(i) + ".jar"}, {"enabled", i % 2 == 0}, {"size", i}, {"icon", nullptr}});
    list.push_back({{"icon", "data:image/png;base64," + std::string(200 * 1024, 'A')}});
    list.push_back({{"name", "名称 \"quoted\" \\ \n\t\x01 bad \xff\xfe end"}});
    const std::string whole = to_wire(list);
    ASSERT_GT(whole.size(), 256u * 1024);
    EXPECT_EQ(written(list), whole);
    EXPECT_EQ(written(json(nullptr)), "null");

    // Every kind of value, and texts at the edges of what goes out as it is.
    const json kinds = json::parse(R"({"a":[],"b":{},"c":[1,-2,18446744073709551615,-9223372036854775808,0.5,-1e300,3.0],
                                      "d":[true,false,null,""],"e":{"nested":[{"x":"y"}]}})");
    EXPECT_EQ(written(kinds), to_wire(kinds));
    for (const std::string& text : {std::string("~\x7f end"), std::string("\x7f"), std::string(" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"),
                                   std::string("key\"quote"), std::string(1, '\0'), std::string("\xc3\xa9 and \xc3")}) {
        const json v = {{text, text}, {"list", {text}}};
        EXPECT_EQ(written(v), to_wire(v)) << text;
    }
}

}  // namespace
}  // namespace quarn::shell
