// Mod icons at the size the list shows them: large pictures are averaged down with their shape
// and transparency kept, and anything that already fits or cannot be decoded is left alone.
#include "content/icon_size.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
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
    // A head that claims more than any test picture is not given gigabytes to decode into.
    if (std::uint64_t{image.width} * image.height > 4096u * 4096u) {
        png_image_free(&image);
        return std::nullopt;
    }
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

// The same picture averaged down exactly (in doubles, colours weighted by alpha, each source
// pixel counted by how much of it a new pixel covers), to hold the scaled icons against.
Picture averaged(const Picture& src, std::uint32_t nw, std::uint32_t nh) {
    const auto cover = [](std::uint32_t n, std::uint32_t o, std::uint32_t m, std::uint32_t i) {
        const double scale = double(n) / m, start = o * scale, end = std::min<double>(n, (o + 1) * scale);
        return std::max(0.0, std::min<double>(end, i + 1) - std::max<double>(start, i)) / scale;
    };
    Picture out{nw, nh, {}};
    for (std::uint32_t y = 0; y < nh; ++y)
        for (std::uint32_t x = 0; x < nw; ++x) {
            double sum[4] = {0, 0, 0, 0};
            const auto from = [](std::uint32_t n, std::uint32_t o, std::uint32_t m) { return std::uint32_t(std::uint64_t{o} * n / m); };
            const auto to = [](std::uint32_t n, std::uint32_t o, std::uint32_t m) {
                return std::min<std::uint32_t>(n, std::uint32_t((std::uint64_t{o + 1} * n + m - 1) / m));
            };
            for (std::uint32_t sy = from(src.height, y, nh); sy < to(src.height, y, nh); ++sy) {
                const double wy = cover(src.height, y, nh, sy);
                if (wy == 0) continue;
                for (std::uint32_t sx = from(src.width, x, nw); sx < to(src.width, x, nw); ++sx) {
                    const double w = wy * cover(src.width, x, nw, sx);
                    if (w == 0) continue;
                    const Rgba p = src.at(sx, sy);
                    const double a = p.a * w;
                    sum[0] += p.r * a, sum[1] += p.g * a, sum[2] += p.b * a, sum[3] += a;
                }
            }
            const auto byte = [](double v) { return static_cast<png_byte>(std::lround(std::clamp(v, 0.0, 255.0))); };
            out.pixels.push_back(sum[3] > 0 ? Rgba{byte(sum[0] / sum[3]), byte(sum[1] / sum[3]), byte(sum[2] / sum[3]), byte(sum[3])}
                                            : Rgba{0, 0, 0, 0});
        }
    return out;
}

// How `scaled` (a PNG) differs from `original` (what libpng reads of the source) averaged down to
// the same size: a channel more than one step off, or a different size. Empty when they agree.
std::string difference(const Picture& original, const std::string& scaled) {
    const auto p = decode(scaled);
    if (!p) return "the scaled icon does not decode";
    const Picture want = averaged(original, p->width, p->height);
    for (std::uint32_t y = 0; y < p->height; ++y)
        for (std::uint32_t x = 0; x < p->width; ++x) {
            const Rgba g = p->at(x, y), w = want.at(x, y);
            const auto off = [](int a, int b) { return std::abs(a - b) > 1; };
            if (off(g.a, w.a) || (w.a > 0 && (off(g.r, w.r) || off(g.g, w.g) || off(g.b, w.b))))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(g.r) + " " +
                       std::to_string(g.g) + " " + std::to_string(g.b) + " " + std::to_string(g.a) + " for " +
                       std::to_string(w.r) + " " + std::to_string(w.g) + " " + std::to_string(w.b) + " " + std::to_string(w.a);
        }
    return {};
}

// A PNG written through libpng's full interface, for the layouts its simplified one does not
// write: `samples` are the rows (16-bit samples big-endian), every row behind the filters
// `filters` allows, interlaced or not; `extra` sets chunks (a palette, transparency, gamma).
std::string libpng_png(std::uint32_t w, std::uint32_t h, int colour, int depth, bool interlaced, int filters,
                       const std::vector<png_byte>& samples, const std::function<void(png_structp, png_infop)>& extra = {}) {
    struct Out {
        std::string bytes;
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Out() { png_destroy_write_struct(&png, &info); }
    } out;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    out.info = png_create_info_struct(out.png);
    if (setjmp(png_jmpbuf(out.png))) throw std::runtime_error("libpng cannot write this picture");
    png_set_write_fn(
        out.png, &out.bytes,
        [](png_structp png, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(out.png, out.info, w, h, depth, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(out.png, PNG_FILTER_TYPE_BASE, filters);
    if (extra) extra(out.png, out.info);
    png_write_info(out.png, out.info);
    const std::size_t stride = samples.size() / h;
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < h; ++y) rows.push_back(const_cast<png_bytep>(samples.data() + y * stride));
    png_write_image(out.png, rows.data());
    png_write_end(out.png, nullptr);
    return std::move(out.bytes);
}

// An icon of every layout a mod may ship, each scaled down to the pixels libpng reads from it,
// averaged: the common layouts are read here without libpng, every filter undone, and the rest
// (palettes, 16 bits, interlacing, transparency or gamma chunks) as libpng reads them. Odd sizes
// leave a few pixels past the last group of four and a few bytes past the last group of sixteen.
TEST(IconSize, ScaledIconsKeepThePixelsLibpngReads) {
    constexpr std::uint32_t w = 203, h = 157;
    // Gradients and hard edges over noise (so the file stays larger than its scaled copy), and
    // alpha that runs from clear to opaque with a transparent hole.
    const auto sample = [](std::uint32_t x, std::uint32_t y, int c) -> png_byte {
        const png_byte n = noise(x + c * 7, y) & 15;
        switch (c) {
        case 0: return static_cast<png_byte>(x + n);
        case 1: return static_cast<png_byte>(x < w / 2 ? 40 + n : 220 - n);
        case 2: return static_cast<png_byte>((x ^ y) + n);
        default: return (x > 60 && x < 90 && y > 50 && y < 80) ? 0 : static_cast<png_byte>(std::min<std::uint32_t>(255, y * 2 + n));
        }
    };
    const auto rows = [&](int channels, int depth, auto pick) {
        std::vector<png_byte> out;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const png_byte v = sample(x, y, pick(c));
                    out.push_back(v);
                    if (depth == 16) out.push_back(static_cast<png_byte>(noise(x, y + c)));
                }
        return out;
    };
    const auto same = [](int c) { return c; };
    const auto grey = [](int c) { return c == 0 ? 2 : 3; };
    // A palette of noise, larger than the rest: a file of one byte a pixel (its scaled copy
    // has four) is sent as it is unless it has many more pixels.
    std::vector<png_byte> indices;
    std::mt19937 rng(3);
    for (std::uint32_t i = 0; i < 4 * w * h; ++i) indices.push_back(static_cast<png_byte>(rng()));
    const auto palette = [](png_structp png, png_infop info) {
        png_color colours[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            colours[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * i % 256)};
            alpha[i] = static_cast<png_byte>(i < 40 ? i * 6 : 255);
        }
        png_set_PLTE(png, info, colours, 256);
        png_set_tRNS(png, info, alpha, 256, nullptr);
    };
    const struct {
        const char* what;
        std::string png;
    } cases[] = {
        {"RGB, no filter", libpng_png(w, h, PNG_COLOR_TYPE_RGB, 8, false, PNG_FILTER_NONE, rows(3, 8, same))},
        {"RGB, Sub", libpng_png(w, h, PNG_COLOR_TYPE_RGB, 8, false, PNG_FILTER_SUB, rows(3, 8, same))},
        {"RGBA, Sub", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_FILTER_SUB, rows(4, 8, same))},
        {"RGBA, Up", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_FILTER_UP, rows(4, 8, same))},
        {"RGBA, Average", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_FILTER_AVG, rows(4, 8, same))},
        {"RGBA, Paeth", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_FILTER_PAETH, rows(4, 8, same))},
        {"RGBA, filters chosen row by row", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, rows(4, 8, same))},
        {"grey, Paeth", libpng_png(w, h, PNG_COLOR_TYPE_GRAY, 8, false, PNG_FILTER_PAETH, rows(1, 8, grey))},
        {"grey and alpha, Average", libpng_png(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, PNG_FILTER_AVG, rows(2, 8, grey))},
        {"grey and alpha, Sub", libpng_png(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, PNG_FILTER_SUB, rows(2, 8, grey))},
        {"a palette with transparency", libpng_png(2 * w, 2 * h, PNG_COLOR_TYPE_PALETTE, 8, false, PNG_ALL_FILTERS, indices, palette)},
        {"RGBA, 16 bits", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 16, false, PNG_ALL_FILTERS, rows(4, 16, same))},
        {"RGBA, interlaced", libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, true, PNG_ALL_FILTERS, rows(4, 8, same))},
        {"RGB with a transparent colour",
         libpng_png(w, h, PNG_COLOR_TYPE_RGB, 8, false, PNG_ALL_FILTERS, rows(3, 8, same),
                    [&](png_structp png, png_infop info) {
                        png_color_16 key{};
                        key.red = sample(0, 0, 0), key.green = sample(0, 0, 1), key.blue = sample(0, 0, 2);
                        png_set_tRNS(png, info, nullptr, 0, &key);
                    })},
        {"RGBA with a gamma of its own",
         libpng_png(w, h, PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, rows(4, 8, same),
                    [](png_structp png, png_infop info) { png_set_gAMA(png, info, 1.0); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto original = decode(c.png);
        ASSERT_TRUE(original);
        const auto scaled = shrink_png(c.png);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(difference(*original, *scaled), "");
    }
}

// Pictures shrunk by every kind of ratio (each new pixel covering two source pixels exactly, two
// or three, several, and many across and few down) agree with the exact average.
TEST(IconSize, EveryRatioKeepsTheAverage) {
    // Two channels of noise keep each file larger than its scaled copy.
    const auto picture = [](std::uint32_t w, std::uint32_t h) {
        std::mt19937 rng(w * 31 + h);
        return encode(w, h, [&](auto x, auto y) {
            return Rgba{png_byte(rng()), png_byte(rng()), png_byte((x ^ y) * 5), png_byte(x % 9 == 0 ? 0 : 40 + (x + y) % 200)};
        });
    };
    // Every ratio, a picture of grey and one without alpha, with and without the processor's
    // wider vector instructions: the same bytes either way.
    std::vector<std::string> pictures;
    for (const auto& [w, h] : {std::pair{192u, 192u}, {150u, 97u}, {410u, 130u}, {900u, 120u}, {97u, 1000u}})
        pictures.push_back(picture(w, h));
    std::mt19937 rng(5);
    std::vector<png_byte> grey;
    for (int i = 0; i < 203 * 157 * 2; ++i) grey.push_back(static_cast<png_byte>(rng()));
    pictures.push_back(libpng_png(203, 157, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, PNG_FILTER_SUB, grey));
    std::vector<png_byte> rgb;
    for (int i = 0; i < 211 * 130 * 3; ++i) rgb.push_back(static_cast<png_byte>(rng()));
    pictures.push_back(libpng_png(211, 130, PNG_COLOR_TYPE_RGB, 8, false, PNG_FILTER_UP, rgb));
    for (const std::string& png : pictures) {
        const auto original = decode(png);
        ASSERT_TRUE(original);
        SCOPED_TRACE(std::to_string(original->width) + "x" + std::to_string(original->height));
        const auto scaled = shrink_png(png);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(difference(*original, *scaled), "");
        allow_wide_vectors(false);
        const auto narrow = shrink_png(png);
        allow_wide_vectors(true);
        EXPECT_EQ(narrow, scaled);
    }
}

// A PNG put together chunk by chunk, so that a damaged one can still carry right checksums.
struct Chunks {
    std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8);
    Chunks& add(std::string_view type, std::string_view data, bool right_crc = true) {
        std::string c;
        for (int i = 3; i >= 0; --i) c += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
        c.append(type).append(data);
        auto crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
        if (!right_crc) crc ^= 1;
        for (int i = 3; i >= 0; --i) c += static_cast<char>((crc >> (8 * i)) & 0xFF);
        bytes += c;
        return *this;
    }
};

std::string ihdr(std::uint32_t w, std::uint32_t h, int colour = 6) {
    std::string d;
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) d += static_cast<char>((v >> (8 * i)) & 0xFF);
    return d + static_cast<char>(8) + static_cast<char>(colour) + std::string(3, '\0');
}

std::string zlib(std::string_view raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    out.resize(size);
    return out;
}

// Damaged and unusual files are refused or read exactly as libpng reads them, and never read
// past their ends: each is held against libpng's own reading of it.
TEST(IconSize, DamagedPicturesAreReadAsLibpngReadsThem) {
    constexpr std::uint32_t w = 150, h = 120;
    std::string raw;  // RGBA rows of noise, each behind filter None
    for (std::uint32_t y = 0; y < h; ++y) {
        raw += '\0';
        for (std::uint32_t x = 0; x < w; ++x)
            raw += {static_cast<char>(noise(x, y)), static_cast<char>(x), static_cast<char>(y), static_cast<char>(200 + (x & 31))};
    }
    const std::string packed = zlib(raw);
    const auto png = [&](std::string_view pixels) { return Chunks().add("IHDR", ihdr(w, h)).add("IDAT", pixels).add("IEND", "").bytes; };
    const std::string good = png(packed);
    std::string bad_filter = raw;
    bad_filter[(w * 4 + 1) * 7] = 5;
    std::string row_short = raw.substr(0, raw.size() - (w * 4 + 1));
    const std::size_t third = packed.size() / 3;
    const struct {
        const char* what;
        std::string bytes;
        bool read;  // by libpng, and so here
    } cases[] = {
        {"a whole picture", good, true},
        {"its pixels in three chunks", Chunks().add("IHDR", ihdr(w, h)).add("IDAT", packed.substr(0, third)).add("IDAT", packed.substr(third, third))
                                            .add("IDAT", packed.substr(2 * third)).add("IEND", "").bytes, true},
        {"a text chunk and a private one passed over",
         Chunks().add("IHDR", ihdr(w, h)).add("tEXt", std::string("Title\0x", 7)).add("prVt", "q").add("IDAT", packed).add("IEND", "").bytes, true},
        {"a text chunk with a wrong checksum (libpng drops it)",
         Chunks().add("IHDR", ihdr(w, h)).add("tEXt", std::string("Title\0x", 7), false).add("IDAT", packed).add("IEND", "").bytes, true},
        {"pixels with a wrong checksum", Chunks().add("IHDR", ihdr(w, h)).add("IDAT", packed, false).add("IEND", "").bytes, false},
        {"a head with a wrong checksum", Chunks().add("IHDR", ihdr(w, h), false).add("IDAT", packed).add("IEND", "").bytes, false},
        {"cut in its pixels", good.substr(0, good.size() / 2), false},
        {"one row short", png(zlib(row_short)), false},
        {"a filter PNG does not have", png(zlib(bad_filter)), false},
        {"a compressed stream cut short", png(packed.substr(0, packed.size() - 30)), false},
        {"no pixels", Chunks().add("IHDR", ihdr(w, h)).add("IEND", "").bytes, false},
        {"no width", Chunks().add("IHDR", ihdr(0, h)).add("IDAT", packed).add("IEND", "").bytes, false},
        {"no height", Chunks().add("IHDR", ihdr(w, 0)).add("IDAT", packed).add("IEND", "").bytes, false},
        {"60000 x 60000 pixels claimed", Chunks().add("IHDR", ihdr(60000, 60000)).add("IDAT", packed).add("IEND", "").bytes, false},
        {"a colour type PNG does not have", Chunks().add("IHDR", ihdr(w, h, 5)).add("IDAT", packed).add("IEND", "").bytes, false},
        {"a chunk it must understand and cannot", Chunks().add("IHDR", ihdr(w, h)).add("CRIT", "x").add("IDAT", packed).add("IEND", "").bytes, false},
        {"a chunk longer than the file", good.substr(0, 33) + std::string("\x7f\xff\xff\xf0IDAT", 8) + packed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto original = decode(c.bytes);
        EXPECT_EQ(original.has_value(), c.read);
        const auto scaled = shrink_png(c.bytes);
        ASSERT_EQ(scaled.has_value(), original.has_value());
        if (scaled) {
            EXPECT_EQ(difference(*original, *scaled), "");
        }
    }

    // Damage anywhere in the compressed pixels, checksums mended: whatever libpng makes of it.
    std::mt19937 rng(7);
    int read = 0;
    for (int i = 0; i < 300; ++i) {
        std::string damaged = packed;
        for (int k = 0; k < 1 + i % 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
        const std::string bytes = png(damaged);
        const auto original = decode(bytes);
        const auto scaled = shrink_png(bytes);
        ASSERT_EQ(scaled.has_value(), original.has_value()) << i;
        if (!scaled) continue;
        ++read;
        EXPECT_EQ(difference(*original, *scaled), "") << i;
    }
    EXPECT_GT(read, 0);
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
