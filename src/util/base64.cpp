/*
 * Encodes bytes as padded standard base64 into a buffer sized up front. Decodes leniently by
 * gathering six-bit values into 24-bit groups and flushing each group as bytes.
 */
#include "util/base64.hpp"

#include <cstdint>

namespace quarn {

void base64_append(std::string& out, std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t at = out.size(), whole = bytes.size() / 3, rest = bytes.size() % 3;
    // Written in place: a data URL of a picture is tens of kilobytes, a character at a time is slow.
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data() + at;
    for (std::size_t k = 0; k < whole; ++k, in += 3, o += 4) {
        // Three bytes form 24 bits, which are read out as four 6-bit indexes starting from the
        // top.
        const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        o[2] = alphabet[(n >> 6) & 63];
        o[3] = alphabet[n & 63];
    }
    if (rest) {
        std::uint32_t n = std::uint32_t{in[0]} << 16;
        if (rest == 2) n |= std::uint32_t{in[1]} << 8;
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
        o[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        o[3] = '=';
    }
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

namespace {
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // "-" and "_" are the URL-safe forms of 62 and 63, so both alphabets decode alike.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> base64_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int count = 0;
    // A group of count sextets gives count minus one bytes, except that one sextet still gives one
    // byte: 4 give three, 3 give two, 2 or 1 give one.
    auto flush = [&] {
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (count > 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (count > 3) out.push_back(static_cast<char>(group & 0xFF));
        group = 0;
        count = 0;
    };
    for (unsigned char c : text) {
        // "=" is skipped wherever it appears, so padding is never checked and a group can run
        // across it.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '=') continue;
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        // The group fills from the top: the first value shifts by 18 and the fourth by 0.
        group |= static_cast<std::uint32_t>(v) << (18 - 6 * count);
        if (++count == 4) flush();
    }
    // A trailing partial group is flushed too, so input whose length is not a multiple of four
    // still decodes.
    if (count) flush();
    return out;
}

}  // namespace quarn
