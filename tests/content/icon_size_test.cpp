// Mod icons at the size the list shows them: large pictures are averaged down with their shape
// and transparency kept, and anything that already fits or cannot be decoded is left alone.
#include "content/icon_size.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "content/files.hpp"
#include "content/metadata.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/base64.hpp"

namespace quarn::content {
namespace {

struct Rgba {
    png_byte r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels;
    Rgba at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

using test::write_png;

std::string encode(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& pixel) {
    std::vector<Rgba> px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px.push_back(pixel(x, y));
    return write_png(w, h, px.data(), PNG_FORMAT_RGBA);
}

// A value that changes from pixel to pixel without pattern: it keeps a test picture's file
// larger than any scaled copy of it.
png_byte noise(std::uint32_t x, std::uint32_t y) { return static_cast<png_byte>((x * 2654435761u ^ y * 40503u) >> 13); }

// A picture of four colours kept as a palette, two bits a pixel, its pixels in no order: a
// small file whose scaled copy (its colours blended) is larger.
std::string encode_four_colours(std::uint32_t w, std::uint32_t h) {
    std::vector<png_byte> px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px.push_back(noise(x, y) & 3);
    const png_byte colours[12] = {0, 0, 0, 255, 255, 255, 200, 30, 30, 20, 90, 220};
    return write_png(w, h, px.data(), PNG_FORMAT_RGB_COLORMAP, colours, 4);
}

std::optional<Picture> decode(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Picture p{image.width, image.height, std::vector<Rgba>(std::size_t{image.width} * image.height)};
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) return std::nullopt;
    return p;
}

TEST(IconSize, LargePicturesAreAveragedDownKeepingShapeAndEdges) {
    // Left half red, right half blue (over a bottom strip of noise): a 200x100 picture becomes
    // 96x48 with the halves kept.
    const auto halves = shrink_png(encode(200, 100, [](auto x, auto y) {
        if (y >= 90) return Rgba{noise(x, y), noise(y, x), noise(x + 1, y), 255};
        return x < 100 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    }));
    ASSERT_TRUE(halves);
    auto p = decode(*halves);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 96u);
    EXPECT_EQ(p->height, 48u);
    EXPECT_EQ(p->at(10, 20), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(p->at(90, 20), (Rgba{0, 0, 255, 255}));

    // A shape on a transparent ground whose hidden colours are green and noise: none of them
    // reaches the edge, the corners stay transparent, and a tall picture keeps its aspect.
    const auto shape = shrink_png(encode(130, 390, [](auto x, auto y) {
        const bool inside = x >= 43 && x < 87 && y >= 100 && y < 290;
        return inside ? Rgba{200, 0, 0, 255} : Rgba{noise(x, y), 255, noise(y, x), 0};
    }));
    ASSERT_TRUE(shape);
    p = decode(*shape);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 32u);
    EXPECT_EQ(p->height, 96u);
    EXPECT_EQ(p->at(0, 0).a, 0);
    EXPECT_EQ(p->at(16, 48), (Rgba{200, 0, 0, 255}));
    for (std::uint32_t x = 0; x < p->width; ++x) {
        const Rgba c = p->at(x, 48);
        if (c.a == 0) continue;
        EXPECT_EQ(c.g, 0) << "x=" << x;
        EXPECT_EQ(c.r, 200) << "x=" << x;
        EXPECT_EQ(c.b, 0) << "x=" << x;
    }
    // A partly covered edge pixel is partly transparent.
    bool partial = false;
    for (std::uint32_t x = 0; x < p->width; ++x) partial = partial || (p->at(x, 48).a > 0 && p->at(x, 48).a < 255);
    EXPECT_TRUE(partial);
}

TEST(IconSize, WhatFitsOrCannotBeDecodedIsLeftAlone) {
    const std::string small = encode(96, 64, [](auto x, auto y) { return Rgba{noise(x, y), png_byte(y), 0, 255}; });
    std::string cut = encode(300, 300, [](auto x, auto y) { return Rgba{png_byte(x * y), png_byte(x), 9, 255}; });
    cut.resize(cut.size() / 2);
    // A header that claims a huge picture (its checksum mended so that only the size is odd).
    std::string huge = small;
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, 60000);
    put32(20, 60000);
    put32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17)));
    const std::string four = encode_four_colours(128, 128);
    ASSERT_TRUE(decode(four));
    for (const std::string& bytes : {small, cut, huge, four, std::string("\x89PNG not really"), std::string()})
        EXPECT_FALSE(shrink_png(bytes)) << bytes.size();
}

// `bytes` with a private ancillary chunk before its end so that the file is `size` bytes long;
// a decoder passes the chunk over.
std::string padded_png(std::string bytes, std::size_t size) {
    const std::size_t end = bytes.size() - 12;  // the IEND chunk
    std::string chunk;
    const std::size_t data = size - bytes.size() - 12;
    for (int i = 3; i >= 0; --i) chunk += static_cast<char>((data >> (8 * i)) & 0xFF);
    chunk += "quRk" + std::string(data, 'q');
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
    for (int i = 3; i >= 0; --i) chunk += static_cast<char>((crc >> (8 * i)) & 0xFF);
    bytes.insert(end, chunk);
    return bytes;
}

// What one jar adds to the listing is bounded: an icon is sent at the shown size, one that is
// small already is sent as it is, and one that cannot be made small enough is left out. One
// the program cannot decode is left out whatever its size: the page could not show it either.
TEST(IconSize, ListIconsAreBounded) {
    test::TempDir dir;
    const std::string picture = encode(256, 256, [](auto x, auto y) { return Rgba{noise(x, y), png_byte(x), png_byte(y), 255}; });
    const std::string at_limit = padded_png(picture, kIconLimit);
    ASSERT_TRUE(decode(at_limit));
    const std::string tiny = "\x89PNG not a picture";
    const std::string undecodable(kShownIconBytes + 1, 'x');
    const std::string small = test::png_picture(16, 16);
    const std::string cut = small.substr(0, small.size() - 20);  // the head reads, the pixels do not
    const struct {
        const char* what;
        std::string icon;
        std::optional<std::uint32_t> side;  // of the icon sent; nothing: no icon
    } cases[] = {
        {"a picture of exactly the read limit, scaled down", at_limit, kShownIconSide},
        {"one byte over the read limit is not read", padded_png(picture, kIconLimit + 1), std::nullopt},
        {"a small picture is sent as it is", small, 0},
        // It fits: kept byte for byte, though encoding its pixels again would weigh far less.
        {"a picture of the shown side with a large extra chunk is sent as it is",
         padded_png(encode(kShownIconSide, kShownIconSide, [](auto x, auto y) { return Rgba{png_byte(x), png_byte(y), 7, 255}; }),
                    40u << 10),
         0},
        {"a small undecodable icon is left out", tiny, std::nullopt},
        {"a small picture cut short is left out", cut, std::nullopt},
        {"an undecodable icon over the bound is left out", undecodable, std::nullopt},
        {"a picture that fits but weighs over the bound", padded_png(encode(4, 4, [](auto, auto) { return Rgba{1, 2, 3, 255}; }),
                                                                     kShownIconBytes + 1),
         std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto jar =
            test::make_zip(dir / (std::to_string(n++) + ".jar"), {{"fabric.mod.json", R"({"name":"M","icon":"i.png"})"}, {"i.png", c.icon}});
        FileEntry e;
        read_mod_meta(jar, e);
        ASSERT_EQ(e.icon.has_value(), c.side.has_value());
        if (!e.icon) continue;
        const auto bytes = base64_decode_lenient(e.icon->substr(std::string_view("data:image/png;base64,").size()));
        ASSERT_TRUE(bytes);
        EXPECT_LE(bytes->size(), kShownIconBytes);
        if (*c.side == 0) {
            EXPECT_EQ(*bytes, c.icon);
            continue;
        }
        const auto p = decode(*bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, *c.side);
    }
}

// What the lists send as a picture must decode here to its end: a file that only starts like a
// PNG, one cut short, one whose pixels were damaged (their checksum no longer holds) or one that
// claims more pixels than a picture the program reads does not.
TEST(IconSize, OnlyPicturesThatDecodeToTheirEnd) {
    const std::string small = test::png_picture(16, 16);
    const std::string noisy = encode(300, 200, [](auto x, auto y) { return Rgba{noise(x, y), png_byte(x), png_byte(y), 255}; });
    std::string damaged = noisy;
    damaged[damaged.find("IDAT") + 40] ^= 0x55;
    // A head that claims 20000 x 20000 pixels, checksum and all.
    std::string vast = small;
    const std::size_t ihdr = vast.find("IHDR");
    for (std::size_t at : {ihdr + 4, ihdr + 8})
        for (int i = 0; i < 4; ++i) vast[at + i] = static_cast<char>((20000u >> (8 * (3 - i))) & 0xFF);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(vast.data() + ihdr), 17);
    for (int i = 0; i < 4; ++i) vast[ihdr + 17 + i] = static_cast<char>((crc >> (8 * (3 - i))) & 0xFF);
    const struct {
        const char* what;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"a picture", small, true},
        {"a larger one", noisy, true},
        {"one with a private chunk", padded_png(small, small.size() + 100), true},
        {"bytes after its end", small + "trailing", true},
        {"cut short", noisy.substr(0, noisy.size() / 2), false},
        {"its last chunk missing", small.substr(0, small.size() - 12), false},
        {"damaged pixels", damaged, false},
        {"too many pixels", vast, false},
        {"the signature only", small.substr(0, 8), false},
        {"another format", "GIF89a\x01\x00\x01\x00", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(png_decodes(c.bytes), c.decodes) << c.what;
}

TEST(IconSize, ModListIconsComeAtTheShownSize) {
    test::TempDir dir;
    const std::string big = encode(512, 512, [](auto x, auto y) {
        return Rgba{png_byte(x * 7 + y * 13), png_byte((x ^ y) * 5), png_byte(x * y), 255};
    });
    const auto jar = test::make_zip(dir / "m.jar", {{"fabric.mod.json", R"({"name":"M","icon":"i.png"})"}, {"i.png", big}});
    FileEntry e;
    read_mod_meta(jar, e);
    ASSERT_TRUE(e.icon);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(e.icon->starts_with(prefix));
    const auto bytes = base64_decode_lenient(e.icon->substr(prefix.size()));
    ASSERT_TRUE(bytes);
    const auto p = decode(*bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, kShownIconSide);
    EXPECT_EQ(p->height, kShownIconSide);
}

}  // namespace
}  // namespace quarn::content
