#pragma once
// Unicode letter case and classes for catalogue titles and loader names (the system's UTF-8
// character tables; invalid sequences count as U+FFFD).

#include <string>
#include <string_view>

namespace quarn::catalog {

// Lower-cases every character that has a lower-case form, ASCII or not ("NeoForge", "ÉCLAIR").
std::string unicode_lower(std::string_view text);

// The title as a comparison key: lower-cased, keeping only letters (CJK ideographs included)
// and digits; spaces, punctuation and symbols are dropped. "Sodium", "sodium" and "So-dium!"
// share one key.
std::string title_key(std::string_view title);

}  // namespace quarn::catalog
