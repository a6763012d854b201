#pragma once
// Real PNG files for tests, written by libpng, for what decodes the pictures it is given.

#include <cstdint>
#include <string>

namespace quarn::test {

// A PNG of `pixels` in libpng's simplified `format` (PNG_FORMAT_RGBA, or palette indices with
// `colours` and `colour_count` for PNG_FORMAT_RGB_COLORMAP); throws when libpng refuses.
std::string write_png(std::uint32_t width, std::uint32_t height, const void* pixels, std::uint32_t format,
                      const unsigned char* colours = nullptr, std::uint32_t colour_count = 0);

// An opaque picture of one colour (grey of the given shade): a few dozen bytes.
std::string png_picture(std::uint32_t width, std::uint32_t height, unsigned char shade = 100);

}  // namespace quarn::test
