/*
 * Tests the hashing helpers. One-shot hex digests are checked against known values, and a
 * streaming Hasher fed in chunks is checked against the one-shot result and against hashing files.
 * It also covers case-insensitive digest comparison and the helpers that read and write hex
 * digits.
 */
#include "util/hash.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support/temp_dir.hpp"

namespace quarn {
namespace {

TEST(Hash, KnownDigests) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // digest returns raw bytes, so an MD5 is 16 bytes, half the length of its 32-digit hex text.
    EXPECT_EQ(digest(HashKind::md5, "abc").size(), 16u);
}

TEST(Hash, StreamingMatchesOneShotAndFiles) {
    std::string big;
    // 700000 bytes of varying values. They are fed in 4093-byte pieces, which do not divide the
    // hash's block size, so chunks end mid-block and the last piece is shorter.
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
    // A file that cannot be opened gives no value rather than any digest.
    EXPECT_FALSE(file_sha1_hex(dir / "missing").has_value());
}

TEST(Hash, DigestComparisonIgnoresCaseButNeverMatchesEmpty) {
    EXPECT_TRUE(hex_digest_equal("A9993E364706816ABA3E25717850C26C9CD0D89D", sha1_hex("abc")));
    EXPECT_FALSE(hex_digest_equal("a9993e", sha1_hex("abc")));
    // Two empty strings never compare equal, so an empty expected digest cannot pass a check.
    EXPECT_FALSE(hex_digest_equal("", ""));
}

// Hex digits are read and written by one set of helpers: a digest's text, its bytes, and whether a
// text is made of digits at all (of either letter case, or only lower case where a name must be).
TEST(Hash, HexDigitsReadAndWrittenByOneSetOfHelpers) {
    // Each text is paired with its expected result without and with the lowercase-only flag. The
    // empty text counts as all digits, and uppercase fails only under the flag.
    const std::pair<std::string_view, std::pair<bool, bool>> texts[] = {
        {"", {true, true}}, {"09af", {true, true}}, {"09AF", {true, false}}, {"0g", {false, false}},
        {"0x", {false, false}}, {" 1", {false, false}}, {"\xc3\xa9", {false, false}},
    };
    for (const auto& [text, digits] : texts) {
        EXPECT_EQ(all_hex_digits(text), digits.first) << text;
        EXPECT_EQ(all_hex_digits(text, true), digits.second) << text;
    }
    const std::string raw = digest(HashKind::sha1, "abc");
    std::array<unsigned char, 20> bytes{};
    ASSERT_TRUE(hex_bytes(sha1_hex("abc"), bytes, true));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), raw);
    std::string written(40, '?');
    write_hex(bytes, written.data());
    EXPECT_EQ(written, sha1_hex("abc"));
    // With the lowercase flag, uppercase input is refused; the next call shows the same text is
    // accepted without it.
    EXPECT_FALSE(hex_bytes("A9993E364706816ABA3E25717850C26C9CD0D89D", bytes, true));
    EXPECT_TRUE(hex_bytes("A9993E364706816ABA3E25717850C26C9CD0D89D", bytes));
    EXPECT_TRUE(is_sha1("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    // One extra digit makes 41, so the text is no longer a SHA-1.
    EXPECT_FALSE(is_sha1(sha1_hex("abc") + "0"));
    EXPECT_TRUE(is_hex_digest(md5_hex("abc"), HashKind::md5));
}

}  // namespace
}  // namespace quarn
