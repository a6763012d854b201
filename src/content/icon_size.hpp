#pragma once
// Mod icons as the mods list shows them: a tile of 44 CSS pixels, so at most 96 device pixels
// on a screen of twice the density. An icon drawn larger is made smaller once, when the jar is
// read, so that the list and its cache carry the picture the page can show and no more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::content {

// The longest side, in pixels, of an icon the mods list sends.
inline constexpr unsigned kShownIconSide = 96;

// The most bytes one icon of the list may weigh. A picture of kShownIconSide x kShownIconSide
// RGBA pixels needs less even unencoded (36 KiB); an icon that cannot be made this small (not
// a PNG that decodes, or too many pixels to decode) is left out, so no jar adds more than this
// to the listing and its cache.
inline constexpr std::size_t kShownIconBytes = 48u << 10;

// The PNG `bytes` scaled down (averaging the pixels each new pixel covers, aspect kept) to fit
// within `side` x `side` pixels and encoded again as PNG. Nothing when the picture already fits,
// is not a PNG that reads cleanly, is too large to decode within a few megabytes, or when the
// scaled copy would not be the smaller file.
std::optional<std::string> shrink_png(std::string_view bytes, unsigned side = kShownIconSide);

// Whether scaling may use the processor's wider vector instructions where it has them (it may
// unless told otherwise); without them it gives the same bytes, a little slower. For tests of both.
void allow_wide_vectors(bool allowed);

// The icon as the mods list sends it: scaled down by `shrink_png` when that makes it smaller,
// and nothing when it is still over `kShownIconBytes`.
std::optional<std::string> shown_icon(std::string bytes);

// Whether `bytes` are a PNG that reads cleanly to its end (every row inflated and unfiltered,
// the chunks' checksums right): what the program cannot decode the page cannot show either.
// Read a row at a time, so a screenshot costs one row of memory; a picture of more than
// `kMaxCheckedPixels` is not read and counts as not decoding.
inline constexpr std::uint64_t kMaxCheckedPixels = 100'000'000;
bool png_decodes(std::string_view bytes);

}  // namespace quarn::content
