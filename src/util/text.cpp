/*
 * UTF-8 reading and writing, white-space trimming and splitting (ASCII and Unicode), ASCII case
 * folding, splitting and replacing, port parsing and removal of control characters. Every walk
 * over UTF-8 text steps with `utf8_step`, so the lossy copy, the validity check, `next_code_point`
 * and `first_chars` agree on where each character begins and ends. Unicode white space and the
 * removed control characters are found by matching their UTF-8 bytes directly. The trimming and
 * splitting functions return views into their input, which must outlive them.
 */
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quarn {

namespace {

// One step through UTF-8 text: the character at `i` and whether it is well-formed. An
// ill-formed one is its maximal ill-formed prefix (at least one byte), as the Unicode
// replacement rule counts it.
struct Utf8Step {
    // Bytes taken by the step; never 0, so every loop that adds it moves forward.
    std::size_t len;
    bool valid;
};

// Requires `i < s.size()`. For "\xE0\x80", 0x80 is below the 0xA0 that 0xE0 needs, so the step is
// {1, false}; 0x80 then starts no sequence and is another {1, false}, giving two U+FFFD. A cut-off
// "\xF0\x9F\x98" at the end is {3, false}, giving one.
Utf8Step utf8_step(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[i];
    if (c < 0x80) return {1, true};
    // Length and the allowed range of the second byte (which excludes overlong forms and
    // surrogates), as in the Unicode table of well-formed sequences.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0x80-0xC1 and 0xF5-0xFF get no length: they are continuation bytes, or would
    // start only overlong or out-of-range forms.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (!len) return {1, false};
    std::size_t good = 1;  // bytes of a valid prefix
    // Stops at the end of the text, so a truncated sequence keeps the length of its valid prefix.
    while (good < len && i + good < n) {
        const unsigned char b = p[i + good];
        // Only the second byte has a narrowed range; the third and fourth may be any continuation
        // byte.
        const unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++good;
    }
    return {good, good == len};
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // Only a guess: a single invalid byte becomes three bytes of U+FFFD, so the output can be
    // longer than the input.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto step = utf8_step(s, i);
        // A maximal invalid prefix becomes one replacement character.
        out.append(step.valid ? s.substr(i, step.len) : std::string_view("\xEF\xBF\xBD"));
        i += step.len;
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto step = utf8_step(s, i);
        if (!step.valid) return false;
        i += step.len;
    }
    return true;
}

// Requires `i < s.size()`. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto step = utf8_step(s, i);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    // `i` moves past the ill-formed prefix too, so a caller that loops still advances when U+FFFD
    // is returned.
    i += step.len;
    if (!step.valid) return 0xFFFD;
    switch (step.len) {
        case 1: return p[0];
        case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For 0xE9: 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// The length in bytes of the white-space character that starts at `i`, else 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
    // Reads past the end as 0, which is no continuation byte, so a sequence cut off at the end
    // never matches.
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = byte(i);
    // 0x09-0x0D are tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;     // U+1680
    if (c == 0xE2 && byte(i + 1) == 0x80) {
        const unsigned t = byte(i + 2);  // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    }
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the white-space character that ends `s`, else 0.
std::size_t unicode_space_before_end(std::string_view s) {
    // The match must be exactly `len` bytes long. For "a\xE3\x80\x80": lengths 1 and 2 start on
    // 0x80 and give 0; length 3 starts on 0xE3 and gives 3.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
        if (unicode_space_at(s, s.size() - len) == len) return len;
    return 0;
}

}  // namespace

std::string_view trim_unicode_end(std::string_view s) {
    while (const auto n = unicode_space_before_end(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim_unicode(std::string_view s) {
    while (const auto n = unicode_space_at(s, 0)) s.remove_prefix(n);
    return trim_unicode_end(s);
}

std::vector<std::string_view> split_unicode_ws(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        if (const auto n = unicode_space_at(s, i)) {
            // The `i > start` test keeps adjacent spaces, or one at the start, from adding an
            // empty piece.
            if (i > start) out.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

std::string ascii_lower(std::string_view s) {
    // Bytes at or above 0x80 are left alone, so UTF-8 text passes through unchanged apart from
    // ASCII letters.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    // Counts each ill-formed prefix as one character. "héllo" with n = 2 gives "hé" (3 bytes); an
    // `n` past the end gives the whole text.
    for (; i < s.size() && n > 0; --n) i += utf8_step(s, i).len;
    return s.substr(0, i);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Differing lengths can never be equal after byte-wise ASCII folding, so they are answered at
    // once.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Always at least one piece: "" gives [""], "," gives ["", ""], "a,,b" gives ["a", "", "b"].
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty `from` would match at `start` forever without advancing, so the text is returned as
    // it is.
    if (from.empty()) return std::string(s);
    std::size_t start = 0;
    // Matches are taken left to right without overlap: "aaa" with "aa" replaced by "X" gives "Xa".
    for (;;) {
        const auto pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::optional<std::uint16_t> parse_u16(std::string_view digits) {
    std::uint16_t v = 0;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    // "65536" fails with `result_out_of_range`. "80x" stops before the end and is refused. Leading
    // zeros are accepted: "0080" gives 80.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

bool direction_control_at(std::string_view utf8, std::size_t i) {
    // All three bytes must be present. U+202A-U+202E are E2 80 AA-AE, and U+2066-U+2069 are E2 81
    // A6-A9.
    if (i + 2 >= utf8.size() || static_cast<unsigned char>(utf8[i]) != 0xE2) return false;
    const auto b = static_cast<unsigned char>(utf8[i + 1]), c = static_cast<unsigned char>(utf8[i + 2]);
    return (b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

namespace {
// How many bytes of a character `without_control_chars` leaves out start at `i`; 0 when the
// one there stays.
std::size_t control_char_at(std::string_view utf8, std::size_t i) {
    // Requires `i < utf8.size()`.
    const auto c = static_cast<unsigned char>(utf8[i]);
    const auto next = [&](std::size_t k) { return i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0u; };
    // C0 includes tab, line feed, carriage return and ESC.
    if (c < 0x20 || c == 0x7F) return 1;
    // C2 80 through C2 9F are U+0080-U+009F.
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2;  // C1
    if (c == 0xD8 && next(1) == 0x9C) return 2;                       // U+061C
    if (direction_control_at(utf8, i) ||
        (c == 0xE2 && next(1) == 0x80 && (next(2) == 0x8E || next(2) == 0x8F || next(2) == 0xA8 || next(2) == 0xA9)))
        return 3;
    return 0;
}
}  // namespace

std::string without_control_chars(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Other characters are copied one byte at a time, so a multibyte character that is kept,
        // and any ill-formed byte, come through unchanged.
        if (const std::size_t n = control_char_at(utf8, i)) i += n;
        else out += utf8[i++];
    }
    return out;
}

void drop_control_chars(std::string& utf8) {
    const std::string_view text(utf8);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = control_char_at(text, i)) {
            i += n;
        } else {
            utf8[kept++] = utf8[i++];  // never ahead of `i`, so what is still to read is intact
        }
    }
    // Cuts off what is left of the old text after the last byte kept.
    utf8.resize(kept);
}

}  // namespace quarn
