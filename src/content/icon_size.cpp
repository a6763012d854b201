#include "content/icon_size.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quarn::content {

namespace {

// A picture of more pixels than this (16 MB as RGBA) is not decoded: icons are far smaller,
// and several jars are read at once.
constexpr std::uint64_t kMaxPixels = 2048u * 2048u;

// For each pixel of the smaller axis, the source pixels it covers and how much of each.
struct Tap {
    std::uint32_t from;
    float weight;
};
std::vector<std::vector<Tap>> coverage(std::uint32_t src, std::uint32_t dst) {
    std::vector<std::vector<Tap>> taps(dst);
    const double scale = static_cast<double>(src) / dst;
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double start = o * scale, end = std::min<double>(src, (o + 1) * scale);
        for (auto i = static_cast<std::uint32_t>(start); i < src && i < end; ++i) {
            const double w = std::min<double>(end, i + 1) - std::max<double>(start, i);
            if (w > 0) taps[o].push_back({i, static_cast<float>(w / scale)});
        }
    }
    return taps;
}

struct ImageGuard {
    png_image& image;
    ~ImageGuard() { png_image_free(&image); }
};

// Each listing worker shrinks icon after icon: its decoded pixels and its compressor are kept
// from one icon to the next rather than allocated (and faulted in) again for each.
constexpr std::size_t kKeptPixelBytes = 4u << 20;

// The fastest level: an icon of the shown size is a few tens of kilobytes of pixels, which the
// default level packs only a little smaller for several times the work (the first listing of a
// folder of mods encodes one for every jar).
struct Deflater {
    z_stream z{};
    bool ready = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typed = out.size();
    out.append(type, 4).append(data);
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + typed), 4 + data.size())));
}

// Each row behind the filter that gives the smallest sum of magnitudes (the usual choice). Each
// filter is tried in a loop of its own, which the compiler turns into vector code.
std::string filter_rows(const png_byte* px, std::uint32_t w, std::uint32_t h, unsigned bpp) {
    const std::size_t stride = std::size_t{w} * bpp;
    std::string out;
    out.reserve((stride + 1) * h);
    std::vector<png_byte> trial[5], zeros(stride, 0);
    for (auto& t : trial) t.resize(stride);
    const auto magnitude = [](png_byte v) { return static_cast<unsigned>(v < 128 ? v : 256 - v); };
    const auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const png_byte* row = px + y * stride;
        const png_byte* up = y > 0 ? row - stride : zeros.data();
        std::uint64_t sums[5] = {0, 0, 0, 0, 0};
        png_byte* t0 = trial[0].data();
        png_byte* t1 = trial[1].data();
        png_byte* t2 = trial[2].data();
        png_byte* t3 = trial[3].data();
        png_byte* t4 = trial[4].data();
        for (std::size_t i = 0; i < stride; ++i) sums[0] += magnitude(t0[i] = row[i]);
        for (std::size_t i = 0; i < bpp; ++i) {  // nothing to the left: b alone for Up, Average and Paeth
            sums[1] += magnitude(t1[i] = row[i]);
            sums[2] += magnitude(t2[i] = static_cast<png_byte>(row[i] - up[i]));
            sums[3] += magnitude(t3[i] = static_cast<png_byte>(row[i] - up[i] / 2));
            sums[4] += magnitude(t4[i] = static_cast<png_byte>(row[i] - up[i]));
        }
        for (std::size_t i = bpp; i < stride; ++i) sums[1] += magnitude(t1[i] = static_cast<png_byte>(row[i] - row[i - bpp]));
        for (std::size_t i = bpp; i < stride; ++i) sums[2] += magnitude(t2[i] = static_cast<png_byte>(row[i] - up[i]));
        for (std::size_t i = bpp; i < stride; ++i)
            sums[3] += magnitude(t3[i] = static_cast<png_byte>(row[i] - (row[i - bpp] + up[i]) / 2));
        for (std::size_t i = bpp; i < stride; ++i)
            sums[4] += magnitude(t4[i] = static_cast<png_byte>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp])));
        int best = 0;
        for (int f = 1; f < 5; ++f)
            if (sums[f] < sums[best]) best = f;
        out += static_cast<char>(best);
        out.append(reinterpret_cast<const char*>(trial[best].data()), stride);
    }
    return out;
}

// An 8-bit RGB or RGBA PNG of the pixels.
std::optional<std::string> encode_png(const png_byte* px, std::uint32_t w, std::uint32_t h, bool alpha) {
    thread_local Deflater deflater;
    if (!deflater.ready || deflateReset(&deflater.z) != Z_OK) return std::nullopt;
    const std::string raw = filter_rows(px, w, h, alpha ? 4 : 3);
    std::string packed(deflateBound(&deflater.z, raw.size()), '\0');
    z_stream& z = deflater.z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    packed.resize(z.total_out);
    std::string header;
    put32(header, w);
    put32(header, h);
    header += static_cast<char>(8);              // bits per sample
    header += static_cast<char>(alpha ? 6 : 2);  // RGBA or RGB
    header.append(3, '\0');                      // deflate, adaptive filters, not interlaced
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(8 + 25 + 12 + packed.size() + 12);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// A PNG's pixels as RGBA: in the thread's kept buffer when they fit it, else in `own`.
struct Decoded {
    std::uint32_t w = 0, h = 0;
    png_byte* pixels = nullptr;
    std::unique_ptr<png_byte[]> own;
};

// The whole picture decoded; nothing when it is not a PNG that reads cleanly to its end or has
// more than kMaxPixels.
std::optional<Decoded> decode(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const ImageGuard guard{image};
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    Decoded d;
    d.w = image.width, d.h = image.height;
    if (d.w == 0 || d.h == 0 || std::uint64_t{d.w} * d.h > kMaxPixels) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    thread_local std::unique_ptr<png_byte[]> kept;
    thread_local std::size_t kept_size = 0;
    const std::size_t size = PNG_IMAGE_SIZE(image);
    if (size <= kKeptPixelBytes) {
        if (kept_size < size) kept.reset(new png_byte[kept_size = kKeptPixelBytes]);
        d.pixels = kept.get();
    } else {
        d.own.reset(new png_byte[size]);
        d.pixels = d.own.get();
    }
    if (!png_image_finish_read(&image, nullptr, d.pixels, 0, nullptr)) return std::nullopt;
    return d;
}

// The decoded picture scaled down to fit within `side` x `side` and encoded again; nothing when
// that copy would not be smaller than `original_size` bytes.
std::optional<std::string> shrink_decoded(const Decoded& d, unsigned side, std::size_t original_size) {
    const std::uint32_t w = d.w, h = d.h;
    const png_byte* pixels = d.pixels;
    const std::uint32_t longest = std::max(w, h);
    const auto fit = [&](std::uint32_t n) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(n) * side / longest)));
    };
    const std::uint32_t nw = fit(w), nh = fit(h);
    const auto cols = coverage(w, nw), rows = coverage(h, nh);

    // Colours are averaged weighted by their alpha, so that transparent pixels lend no colour
    // to the edge of a shape. One row of sums at a time: the source rows a new row covers,
    // then the columns.
    std::vector<float> sums(std::size_t{w} * 4);
    std::vector<png_byte> small(std::size_t{nw} * nh * 4);
    bool opaque = true;
    const auto byte = [](float v) { return static_cast<png_byte>(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
    for (std::uint32_t y = 0; y < nh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (const Tap& t : rows[y]) {
            const png_byte* p = pixels + std::size_t{t.from} * w * 4;
            float* s = sums.data();
            for (std::uint32_t x = 0; x < w; ++x, p += 4, s += 4) {
                const float a = p[3] * t.weight;
                s[0] += p[0] * a;
                s[1] += p[1] * a;
                s[2] += p[2] * a;
                s[3] += a;
            }
        }
        png_byte* o = small.data() + std::size_t{y} * nw * 4;
        for (std::uint32_t x = 0; x < nw; ++x, o += 4) {
            float sum[4] = {0, 0, 0, 0};
            for (const Tap& t : cols[x])
                for (int c = 0; c < 4; ++c) sum[c] += sums[std::size_t{t.from} * 4 + c] * t.weight;
            for (int c = 0; c < 3; ++c) o[c] = sum[3] > 0 ? byte(sum[c] / sum[3]) : 0;
            o[3] = byte(sum[3]);
            opaque = opaque && o[3] == 255;
        }
    }
    if (opaque) {  // no alpha channel to carry
        for (std::size_t i = 0, n = std::size_t{nw} * nh; i < n; ++i)
            for (int c = 0; c < 3; ++c) small[i * 3 + c] = small[i * 4 + c];
        small.resize(std::size_t{nw} * nh * 3);
    }

    // A small file of many pixels (drawn in few colours) can stay smaller than its scaled copy;
    // it is sent as it is.
    auto encoded = encode_png(small.data(), nw, nh, !opaque);
    if (!encoded || encoded->size() >= original_size) return std::nullopt;
    return encoded;
}

bool fits(const Decoded& d, unsigned side) { return d.w <= side && d.h <= side; }

}  // namespace

std::optional<std::string> shrink_png(std::string_view bytes, unsigned side) {
    if (side == 0) return std::nullopt;
    const auto decoded = decode(bytes);
    if (!decoded || fits(*decoded, side)) return std::nullopt;
    return shrink_decoded(*decoded, side, bytes.size());
}

namespace {

struct RowCheck {
    std::string_view bytes;
    std::size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_byte[]> row;
    ~RowCheck() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_from(png_structp png, png_bytep out, png_size_t n) {
    auto* check = static_cast<RowCheck*>(png_get_io_ptr(png));
    if (n > check->bytes.size() - check->at) png_error(png, "truncated");
    std::memcpy(out, check->bytes.data() + check->at, n);
    check->at += n;
}

void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

// The rows of the picture, read one after the other into one row's buffer. The state lives on
// the heap, so that nothing this frame holds changes between setjmp and a longjmp.
bool rows_decode(RowCheck* check) {
    png_structp png = check->png;
    png_infop info = check->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, check, read_from);
    png_read_info(png, info);
    const std::uint64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w * h > kMaxCheckedPixels) return false;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    check->row.reset(new png_byte[png_get_rowbytes(png, info)]);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint64_t y = 0; y < h; ++y) png_read_row(png, check->row.get(), nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool png_decodes(std::string_view bytes) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return false;
    auto check = std::make_unique<RowCheck>();
    check->bytes = bytes;
    check->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!check->png) return false;
    check->info = png_create_info_struct(check->png);
    if (!check->info) return false;
    return rows_decode(check.get());
}

std::optional<std::string> shown_icon(std::string bytes) {
    // What the program cannot decode the page cannot show either: left out, however small.
    const auto decoded = decode(bytes);
    if (!decoded) return std::nullopt;
    if (!fits(*decoded, kShownIconSide))
        if (auto shown = shrink_decoded(*decoded, kShownIconSide, bytes.size())) bytes = std::move(*shown);
    if (bytes.size() > kShownIconBytes) return std::nullopt;
    return bytes;
}

}  // namespace quarn::content
