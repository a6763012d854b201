#include "install/asset_index.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn::install {
namespace {

// What a reading gives, written out to compare: whether it is an index and the flags, then each
// object's hash (the text, and whether it is kept as its digest) and size.
std::string described(const AssetIndex& index) {
    std::string out = std::string(index.listed ? "" : "no index ") + (index.virt ? "virtual " : "") + (index.mapped ? "mapped " : "");
    AssetIndex::HashText text;
    for (const auto& o : index.objects)
        out += "[" + std::string(index.hash(o, text)) + (o.hex ? " as digest" : "") +
               (o.sized ? " " + std::to_string(o.size) : std::string()) + (o.ill_sized ? " ill-sized" : "") + "]";
    return out;
}

std::string described(const Result<AssetIndex>& index) {
    return index ? described(*index) : "failed: " + index.error().message;
}

const std::string a = sha1_hex("a"), b = sha1_hex("b");
const std::string kNoIndex = "failed: 文件内容不是资源索引";

// The reader of the plain shape takes what the services write, and gives what the JSON library
// reads to the letter; everything else it leaves to the library, whose reading is then the answer.
TEST(AssetIndex, ThePlainReaderGivesWhatTheLibraryReadsAndLeavesItEverythingElse) {
    const std::string plain[] = {
        R"({"objects":{"x.ogg":{"hash":")" + a + R"(","size":12},"y.ogg":{"size":0,"hash":")" + b + R"("}}})",
        " {\n \"objects\" : {\r\n\t\"x\" : { \"hash\" : \"" + a + "\" , \"size\" : 18446744073709551 } } , \"virtual\" : false } ",
        R"({"objects": {}})",
        R"({})",
        // A hash that is not 40 lower-case digits is kept as its text; one that is no text is none.
        R"({"objects": {"u": {"hash": ")" + std::string("ABCDEF") + a.substr(6) + R"("}, "z": {"hash": "zz"}, "e": {"hash": ""},
            "n": {"hash": 5}, "t": {"hash": true}}})",
        // Sizes that are no whole number are none; other members and values are passed over.
        R"({"objects": {"s": {"hash": ")" + a + R"(", "size": "12"}, "t": {"hash": ")" + b + R"(", "size": null, "x": "y"}},
            "map_to_resources": false, "note": "text", "n": 3, "z": null})",
        // An entry that is no object has no hash; a hash given twice, its last; "objects" given
        // twice, its last.
        R"({"objects": {"gone": {"hash": ")" + a + R"("}}, "objects": {"x": 7, "y": {"hash": "zz", "hash": ")" + b + R"("}}})",
        R"({"objects": 5})",
    };
    for (const auto& text : plain) {
        const auto quick = read_plain_asset_index(text);
        ASSERT_TRUE(quick) << text;
        EXPECT_EQ(described(*quick), described(read_asset_index_in_full(text))) << text;
        EXPECT_EQ(described(read_asset_index(text)), quick->listed ? described(*quick) : kNoIndex) << text;
    }
    EXPECT_EQ(described(*read_plain_asset_index(plain[0])), "[" + a + " as digest 12][" + b + " as digest 0]");

    const std::string other[] = {
        R"({"objects": {"x\u00e9": {"hash": ")" + a + R"("}}})",  // an escape
        "{\"objects\": {\"\xc3\xa9\": {\"hash\": \"" + a + "\"}}}",  // a character past ASCII
        R"({"objects": {"x": {"hash": ")" + a + R"(", "extra": {"hash": "zz"}}}})",
        R"({"objects": {"x": {"hash": ")" + a + R"(", "size": 1.5}}})",
        R"({"objects": {"x": {"hash": ")" + a + R"(", "size": -1}}})",
        R"({"objects": {"x": {"hash": ")" + a + R"(", "size": 012}}})",
        R"({"objects": {"x": {"hash": ")" + a + R"(", "size": 123456789012345678901}}})",
        R"({"objects": {"x": {"hash": ")" + a + R"("}, "x": {"hash": ")" + b + R"("}, "y": {"hash": "zz"}}})",
        R"({"virtual": true, "objects": {"x": {"hash": ")" + a + R"("}}})",
        "\xef\xbb\xbf{\"objects\": {}}",
        R"({"objects": {}} x)",
        R"({"objects": [1]})",
        R"([{"objects": {}}])",
        R"({"objects": {"x": {"hash": ")",
        "",
        "{\"objects\": {\"x\x7f\": {\"hash\": \"" + a + "\"}}}",  // a control character (DEL)
    };
    for (const auto& text : other) {
        EXPECT_FALSE(read_plain_asset_index(text)) << text;
        const auto full = read_asset_index_in_full(text);
        EXPECT_EQ(described(read_asset_index(text)), full && !full->listed ? kNoIndex : described(full)) << text;
    }
    // A repeated name keeps the place of its first and the value of its last.
    EXPECT_EQ(described(read_asset_index(other[7])), "[" + b + " as digest][zz]");
    EXPECT_TRUE(described(read_asset_index(other[13])).starts_with("failed: JSON 格式不正确"));
}

// From a file the index is read through a small window, by either reader: names and hashes that
// straddle two windows read as they do whole, and the names an index that makes copies needs are
// there.
TEST(AssetIndex, AFileReadsAsItsTextDoes) {
    test::TempDir dir;
    std::string text = R"({"objects": {)";
    for (int i = 0; i < 5000; ++i)
        text += std::string(i ? "," : "") + "\"minecraft/sounds/" + std::string(i % 37, 'n') + std::to_string(i) +
                ".ogg\": {\"hash\": \"" + sha1_hex(std::to_string(i)) + "\", \"size\": " + std::to_string(i * 7) + "}";
    text += "}}";
    ASSERT_GT(text.size(), 3u * 65536);
    const auto file = dir.write("index.json", text);
    const auto read = read_asset_index_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objects.size(), 5000u);
    EXPECT_EQ(described(*read), described(read_asset_index_in_full(text)));
    // The same with a character past ASCII, which the JSON library reads through the same window.
    const std::string other = text.substr(0, text.size() - 2) + ", \"minecraft/\xc3\xa9.ogg\": {\"hash\": \"" + b + "\"}}}";
    const auto through_library = read_asset_index_file(dir.write("other.json", other));
    ASSERT_TRUE(through_library) << through_library.error().message;
    EXPECT_EQ(through_library->objects.size(), 5001u);
    EXPECT_EQ(described(*through_library), described(read_asset_index_in_full(other)));

    const auto legacy = read_asset_index_file(dir.write("legacy.json", R"({"virtual": true, "objects": {"b/x.ogg": {"hash": ")" +
                                                                           a + R"("}, "a.ogg": {"hash": "zz"}}})"));
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->names.size(), 2u);
    EXPECT_EQ(legacy->name(0), "b/x.ogg");
    EXPECT_EQ(legacy->name(1), "a.ogg");

    EXPECT_EQ(read_asset_index_file(dir / "missing.json").error().kind, ErrorKind::not_found);
}

// Only an object whose "objects" is an object is an index: anything else a service may answer
// with (a list, an error document, a bare value) is refused, never read as an index of no
// assets, whichever reader takes it, in memory or from a file.
TEST(AssetIndex, OnlyAnObjectOfObjectsIsAnIndex) {
    test::TempDir dir;
    const std::string refused[] = {
        "[1,2,3]", R"({"error":"not found","code":404})", "{}", "null", R"("objects")", R"({"objects": 5})",
        R"({"objects": [1]})", R"({"objects": {}, "objects": null})", R"({"virtual": true})",
        R"({"objects": null, "note": "\u00e9"})",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(described(read_asset_index(text)), kNoIndex) << text;
        EXPECT_EQ(described(read_asset_index_file(dir.write("refused.json", text))), kNoIndex) << text;
    }
    const std::string taken[] = {R"({"objects": {}})", R"({"objects": 5, "objects": {}})", R"({"objects": {}, "x": "\u00e9"})"};
    for (const auto& text : taken) {
        EXPECT_EQ(described(read_asset_index(text)), "") << text;
        EXPECT_EQ(described(read_asset_index_file(dir.write("taken.json", text))), "") << text;
    }
}

// An index past the cap is refused by its length alone, before a byte of it is read: one that
// is not even JSON says it is too large, not that its text is wrong.
TEST(AssetIndex, AFilePastTheCapIsRefusedBeforeItIsRead) {
    test::TempDir dir;
    std::string text = "\xff{\"objects\": {\"\xc3\xa9\": {\"hash\": \"" + a + "\"}";
    text.resize(20u << 20, ' ');
    EXPECT_EQ(described(read_asset_index_file(dir.write("large.json", text))), "failed: 资源索引文件过大（超过 16 MB）");
    EXPECT_EQ(described(read_asset_index(text)), "failed: 资源索引文件过大（超过 16 MB）");
}

}  // namespace
}  // namespace quarn::install
