#pragma once
// Base64: standard encoding (RFC 4648 section 4, padded, no line breaks) and a lenient decoder
// that takes both the standard and the URL-safe alphabet, ignores white space and "=" anywhere,
// and refuses any other character.

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

std::string base64_encode(std::string_view bytes);
// The same text written at the end of `out` (a data URL's prefix already there, say).
void base64_append(std::string& out, std::string_view bytes);

// The decoded bytes, or nothing when the text holds a character outside both alphabets.
// A lone last character gives one byte made of its six bits and two zero bits.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace quarn
