#pragma once
// Mod icons as the mods list shows them: a tile of 44 CSS pixels, so at most 96 device pixels
// on a screen of twice the density. An icon drawn larger is made smaller once, when the jar is
// read, so that the list and its cache carry the picture the page can show and no more.

#include <optional>
#include <string>
#include <string_view>

namespace quarn::content {

// The longest side, in pixels, of an icon the mods list sends.
inline constexpr unsigned kShownIconSide = 96;

// The PNG `bytes` scaled down (averaging the pixels each new pixel covers, aspect kept) to fit
// within `side` x `side` pixels and encoded again as PNG. Nothing when the picture already fits,
// is not a PNG that reads cleanly, is too large to decode within a few megabytes, or when the
// scaled copy would not be the smaller file.
std::optional<std::string> shrink_png(std::string_view bytes, unsigned side = kShownIconSide);

}  // namespace quarn::content
