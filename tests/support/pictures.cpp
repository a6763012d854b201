/*
 * Builds PNG bytes in memory with libpng's simplified write API. write_png asks once with a null
 * buffer for the size, then writes into a string of that size. png_picture fills a solid grey RGBA
 * buffer and hands it to write_png.
 */
#include "support/pictures.hpp"

#include <png.h>

#include <stdexcept>
#include <vector>

namespace quarn::test {

std::string write_png(std::uint32_t width, std::uint32_t height, const void* pixels, std::uint32_t format,
                      const unsigned char* colours, std::uint32_t colour_count) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colour_count;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colours))
        throw std::runtime_error("libpng cannot write this picture");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colours))
        throw std::runtime_error("libpng cannot write this picture");
    // Trims the string to the byte count the second write reports.
    out.resize(size);
    return out;
}

std::string png_picture(std::uint32_t width, std::uint32_t height, unsigned char shade) {
    std::vector<unsigned char> rgba(std::size_t{width} * height * 4, shade);
    // Every fourth byte from index 3 is alpha, set to 255; e.g. a 2×1 picture has 8 bytes with
    // alpha at 3 and 7.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return write_png(width, height, rgba.data(), PNG_FORMAT_RGBA);
}

}  // namespace quarn::test
