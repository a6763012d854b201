#include "util/hash.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn {
namespace {

TEST(Hash, KnownDigests) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest(HashKind::md5, "abc").size(), 16u);
}

TEST(Hash, StreamingMatchesOneShotAndFiles) {
    std::string big;
    for (int i = 0; i < 700000; ++i) big.push_back(static_cast<char>(i * 7 + i / 13));
    Hasher h(HashKind::sha1);
    for (std::size_t off = 0; off < big.size(); off += 4093) h.update(std::string_view(big).substr(off, 4093));
    const std::string whole = sha1_hex(big);
    EXPECT_EQ(h.finish_hex(), whole);
    // The hasher starts over after finishing.
    h.update("abc");
    EXPECT_EQ(h.finish_hex(), sha1_hex("abc"));

    test::TempDir dir;
    EXPECT_EQ(file_sha1_hex(dir.write("big.bin", big)).value(), whole);
    EXPECT_EQ(file_hash_hex(dir.write("abc", "abc"), HashKind::sha256).value(), sha256_hex("abc"));
    EXPECT_FALSE(file_sha1_hex(dir / "missing").has_value());
}

TEST(Hash, DigestComparisonIgnoresCaseButNeverMatchesEmpty) {
    EXPECT_TRUE(hex_digest_equal("A9993E364706816ABA3E25717850C26C9CD0D89D", sha1_hex("abc")));
    EXPECT_FALSE(hex_digest_equal("a9993e", sha1_hex("abc")));
    EXPECT_FALSE(hex_digest_equal("", ""));
}

}  // namespace
}  // namespace quarn
