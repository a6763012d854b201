#pragma once
// Small text helpers shared by every module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// UTF-8 text is walked here and nowhere else. An ill-formed sequence counts as one character
// per maximal ill-formed prefix (as U+FFFD replaces it).

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no overlong form, surrogate or code point past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The code point that starts at byte `i` (advanced past it); U+FFFD for an ill-formed sequence.
char32_t next_code_point(std::string_view utf8, std::size_t& i);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);
// The first `n` characters (Unicode scalar values) of the text.
std::string_view first_chars(std::string_view utf8, std::size_t n);

// Trims ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab).
std::string_view trim(std::string_view s);

// Trims characters with the Unicode White_Space property (so a full-width space counts too).
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);
// Splits at every run of Unicode white space; no piece is empty.
std::vector<std::string_view> split_unicode_ws(std::string_view s);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Splits at every occurrence of `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep);

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Whether a direction override or isolate (U+202A-U+202E, U+2066-U+2069) starts at byte `i`:
// one makes a text read as another.
bool direction_control_at(std::string_view utf8, std::size_t i);

// The text to show of a name from outside: control characters (C0 with line breaks and ESC,
// DEL, C1), direction marks, overrides and isolates (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and the line and paragraph separators (U+2028, U+2029) removed.
std::string without_control_chars(std::string_view utf8);
// The same in place, without a copy of a text that has none.
void drop_control_chars(std::string& utf8);

// A port number: decimal digits only (no sign, no blanks), 0 to 65535.
std::optional<std::uint16_t> parse_u16(std::string_view digits);

}  // namespace quarn
