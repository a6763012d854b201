/*
 * Lower-cases text and builds comparison keys by decoding UTF-8 one code point at a time. Case and
 * letter/digit classes come from one shared C.UTF-8 ctype locale.
 */
#include "catalog/unicode.hpp"

#include <locale.h>
#include <wctype.h>

#include "util/text.hpp"

namespace quarn::catalog {

namespace {

// The character tables of the C.UTF-8 locale, whatever the process's own locale is.
locale_t utf8_ctype() {
    // Created once, on first use, and shared by both functions. If C.UTF-8 cannot be created, the
    // plain C locale is used instead.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

char32_t lower(char32_t cp) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_ctype())); }

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) append_utf8(out, lower(next_code_point(text, i)));
    return out;
}

std::string title_key(std::string_view title) {
    std::string out;
    for (std::size_t i = 0; i < title.size();) {
        const char32_t cp = next_code_point(title, i);
        // Characters outside the letter-or-digit class are dropped, not lower-cased.
        if (iswalnum_l(static_cast<wint_t>(cp), utf8_ctype())) append_utf8(out, lower(cp));
    }
    return out;
}

}  // namespace quarn::catalog
