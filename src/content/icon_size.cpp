#include "content/icon_size.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn::content {

namespace {

// A picture of more pixels than this (16 MB as RGBA) is not decoded: icons are far smaller,
// and several jars are read at once.
constexpr std::uint64_t kMaxPixels = 2048u * 2048u;

// For each pixel of the smaller axis, the source pixels it covers (from `first`, `count` of
// them) and how much of each (from `at` in `weights`).
struct Span {
    std::uint32_t first = 0, count = 0, at = 0;
};
struct Coverage {
    std::vector<Span> spans;
    std::vector<float> weights;
};
Coverage coverage(std::uint32_t src, std::uint32_t dst) {
    Coverage c;
    c.spans.resize(dst);
    const double scale = static_cast<double>(src) / dst;
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double start = o * scale, end = std::min<double>(src, (o + 1) * scale);
        Span& span = c.spans[o];
        span.at = static_cast<std::uint32_t>(c.weights.size());
        for (auto i = static_cast<std::uint32_t>(start); i < src && i < end; ++i) {
            const double w = std::min<double>(end, i + 1) - std::max<double>(start, i);
            if (w <= 0) continue;
            if (span.count++ == 0) span.first = i;
            c.weights.push_back(static_cast<float>(w / scale));
        }
    }
    return c;
}

struct ImageGuard {
    png_image& image;
    ~ImageGuard() { png_image_free(&image); }
};

// Each listing worker shrinks icon after icon: the buffers of its decoded pixels and its
// compressors are kept from one icon to the next rather than allocated (and faulted in) again.
constexpr std::size_t kKeptPixelBytes = 4u << 20;

// `size` bytes to decode into: the thread's kept buffer when they fit it, else `own`.
png_byte* room(std::size_t size, std::unique_ptr<png_byte[]>& own) {
    thread_local std::unique_ptr<png_byte[]> kept;
    if (size <= kKeptPixelBytes) {
        if (!kept) kept.reset(new png_byte[kKeptPixelBytes]);
        return kept.get();
    }
    own.reset(new png_byte[size]);
    return own.get();
}

// The working buffers of scaling and encoding one icon, kept by each thread from one icon to
// the next: freed and allocated again, their pages would be faulted in again for every jar.
struct Scratch {
    std::vector<png_byte> padded, trial, raw, small, packed;
};
Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
}

// The fastest level of libdeflate: an icon of the shown size is a few tens of kilobytes of
// pixels, which a higher level packs only a little smaller for several times the work (the first
// listing of a folder of mods encodes one for every jar). It is kept by each thread from one icon
// to the next.
struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { libdeflate_free_compressor(c); }
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typed = out.size();
    out.append(type, 4).append(data);
    put32(out, libdeflate_crc32(0, out.data() + typed, 4 + data.size()));
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Eight samples widened to 16 bits (the filters' arithmetic needs 9), and the bytes they come
// from.
typedef std::int16_t Lanes __attribute__((vector_size(16)));
typedef std::uint8_t Bytes8 __attribute__((vector_size(8)));

Lanes lanes(const png_byte* p) {
    Bytes8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Lanes);
}

Lanes absolute(Lanes v) { return v < 0 ? -v : v; }

// The residual of each sample (its value less Paeth's prediction, modulo 256) for eight samples
// at once: the prediction from the one to the left (a), the one above (b) and above-left (c).
Lanes paeth_residual(Lanes x, Lanes a, Lanes b, Lanes c) {
    const Lanes pa = absolute(b - c), pb = absolute(a - c), pc = absolute(b - c + a - c);
    const Lanes pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    return (x - pred) & 0xFF;
}

// How far each of eight residuals is from zero either way.
Lanes magnitudes(Lanes r) { return r < 128 ? r : 256 - r; }

unsigned lane_sum(Lanes v) {
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += static_cast<std::uint16_t>(v[i]);
    return sum;
}

// The rows behind the filter each is cheapest under: the one whose bytes are smallest in sum of
// magnitudes, of None, Up and Paeth. Sub and Average rarely win over Paeth on pictures scaled
// down (they are smooth across and down alike), and leaving them out halves the work.
void filter_rows(const png_byte* px, std::uint32_t w, std::uint32_t h, unsigned bpp, png_byte* out) {
    const std::size_t stride = std::size_t{w} * bpp;
    // The rows with `bpp` zero samples before each and a row of zeros above the first, so that
    // every sample has a left, an upper and an upper-left neighbour to read.
    const std::size_t wide = stride + bpp + 8;
    std::vector<png_byte>& padded = scratch().padded;
    std::vector<png_byte>& trial = scratch().trial;
    padded.resize(wide * (h + 1));
    trial.resize(2 * stride + 8);
    std::memset(padded.data(), 0, wide + bpp);  // the row above the first, and the first's left
    for (std::uint32_t y = 0; y < h; ++y) {
        png_byte* at = &padded[(y + 1) * wide];
        std::memcpy(at + bpp, px + y * stride, stride);
        std::memset(at + bpp + stride, 0, wide - bpp - stride + (y + 1 < h ? bpp : 0));  // to the next row's first sample
    }
    const auto magnitude = [](png_byte v) { return static_cast<unsigned>(v < 128 ? v : 256 - v); };
    for (std::uint32_t y = 0; y < h; ++y) {
        const png_byte* row = &padded[(y + 1) * wide + bpp];
        const png_byte* up = row - wide;
        png_byte* t2 = trial.data();
        png_byte* t4 = trial.data() + stride;
        unsigned sum0 = 0, sum2 = 0, sum4 = 0;
        // The magnitudes are summed lane by lane (each at most 128, so 255 groups fit 16 bits)
        // and across the lanes once a row.
        Lanes m0{}, m2{}, m4{};
        unsigned held = 0;
        const auto spill = [&] {
            sum0 += lane_sum(m0), sum2 += lane_sum(m2), sum4 += lane_sum(m4);
            m0 = m2 = m4 = Lanes{};
            held = 0;
        };
        std::size_t i = 0;
        for (; i + 8 <= stride; i += 8) {
            const Lanes x = lanes(row + i), b = lanes(up + i);
            const Lanes r2 = (x - b) & 0xFF, r4 = paeth_residual(x, lanes(row + i - bpp), b, lanes(up + i - bpp));
            m0 += magnitudes(x);
            m2 += magnitudes(r2);
            m4 += magnitudes(r4);
            if (++held == 255) spill();
            const Bytes8 b2 = __builtin_convertvector(r2, Bytes8), b4 = __builtin_convertvector(r4, Bytes8);
            std::memcpy(t2 + i, &b2, sizeof b2);
            std::memcpy(t4 + i, &b4, sizeof b4);
        }
        spill();
        for (; i < stride; ++i) {
            sum0 += magnitude(row[i]);
            sum2 += magnitude(t2[i] = static_cast<png_byte>(row[i] - up[i]));
            sum4 += magnitude(t4[i] = static_cast<png_byte>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp])));
        }
        png_byte* o = out + y * (stride + 1);
        if (sum0 <= sum2 && sum0 <= sum4) {
            o[0] = 0;
            std::memcpy(o + 1, row, stride);
        } else {
            o[0] = sum2 <= sum4 ? 2 : 4;
            std::memcpy(o + 1, sum2 <= sum4 ? t2 : t4, stride);
        }
    }
}

// An 8-bit RGB or RGBA PNG of the pixels.
std::optional<std::string> encode_png(const png_byte* px, std::uint32_t w, std::uint32_t h, bool alpha) {
    thread_local const std::unique_ptr<Compressor> compressor = std::make_unique<Compressor>();
    const unsigned bpp = alpha ? 4 : 3;
    std::vector<png_byte>& raw = scratch().raw;
    raw.resize((std::size_t{w} * bpp + 1) * h);
    filter_rows(px, w, h, bpp, raw.data());
    std::string header;
    put32(header, w);
    put32(header, h);
    header += static_cast<char>(8);              // bits per sample
    header += static_cast<char>(alpha ? 6 : 2);  // RGBA or RGB
    header.append(3, '\0');                      // deflate, adaptive filters, not interlaced
    // Compressed into the thread's kept buffer, then copied once into a file of its exact size.
    if (!compressor->c) return std::nullopt;
    std::vector<png_byte>& packed = scratch().packed;
    packed.resize(libdeflate_zlib_compress_bound(compressor->c, raw.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor->c, raw.data(), raw.size(), packed.data(), packed.size());
    if (size == 0) return std::nullopt;
    std::string png;
    png.reserve(8 + 25 + 12 + size + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", std::string_view(reinterpret_cast<const char*>(packed.data()), size));
    put_chunk(png, "IEND", {});
    return png;
}

// A decoded picture: rows of 8-bit samples, 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) a
// pixel, in the thread's kept buffer or in `own`.
struct Decoded {
    std::uint32_t w = 0, h = 0;
    unsigned channels = 4;
    const png_byte* first = nullptr;  // the top row's first sample
    std::size_t stride = 0;           // from one row to the next
    std::unique_ptr<png_byte[]> own;
};

// The chunks libpng reads that change what the picture looks like or that it checks against
// others (transparency, gamma, colour spaces, significant bits, background, palettes).
bool acts_on_pixels(const unsigned char* type) {
    static constexpr const char* kActing[] = {"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT",
                                              "bKGD", "hIST", "sPLT", "eXIf", "oFFs", "pCAL", "sCAL"};
    for (const char* t : kActing)
        if (std::memcmp(type, t, 4) == 0) return true;
    return false;
}

void unfilter_sub(png_byte* row, std::size_t n, unsigned bpp) {
#if defined(__SSE2__)
    if (bpp == 4) {  // four pixels at a time: each adds the one to its left, carried across
        __m128i carry = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi8(v, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
            carry = _mm_shuffle_epi32(v, 0xFF);
        }
        for (i = std::max<std::size_t>(i, 4); i < n; ++i) row[i] = static_cast<png_byte>(row[i] + row[i - 4]);
        return;
    }
#endif
    for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<png_byte>(row[i] + row[i - bpp]);
}

// Undoes the rows' filters in place; false on a filter PNG does not define.
bool unfilter(png_byte* raw, std::uint32_t h, std::size_t n, unsigned bpp, const png_byte* zeros) {
    const png_byte* up = zeros;
    for (std::uint32_t y = 0; y < h; ++y, up = raw + 1, raw += n + 1) {
        png_byte* row = raw + 1;
        switch (raw[0]) {
        case 0:
            break;
        case 1:
            unfilter_sub(row, n, bpp);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<png_byte>(row[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<png_byte>(row[i] + up[i] / 2);
            for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<png_byte>(row[i] + (row[i - bpp] + up[i]) / 2);
            break;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<png_byte>(row[i] + up[i]);
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = static_cast<png_byte>(row[i] + paeth(row[i - bpp], up[i], up[i - bpp]));
            break;
        default:
            return false;
        }
    }
    return true;
}

// The common icon decoded without libpng: 8-bit grey, grey and alpha, RGB or RGBA, not
// interlaced, no chunk that would change its colours, every checksum right and the compressed
// rows exactly as long as the picture. Nothing for anything else, which libpng then reads (or
// refuses) as it always did: what this accepts, libpng reads to the same samples.
std::optional<Decoded> decode_plain(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 + 25 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
    Decoded d;
    thread_local std::vector<unsigned char> joined;  // the IDAT data of a picture in several
    const unsigned char* idat = nullptr;
    std::size_t idat_size = 0, idat_chunks = 0;
    bool idat_over = false, ended = false;
    joined.clear();
    for (std::size_t at = 8; !ended;) {
        if (size - at < 12) return std::nullopt;
        const std::uint32_t len = be32(p + at);
        const unsigned char* type = p + at + 4;
        if (len > 0x7FFFFFFFu || len > size - at - 12) return std::nullopt;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return std::nullopt;
        if (libdeflate_crc32(0, type, 4 + std::size_t{len}) != be32(type + 4 + len)) return std::nullopt;
        const unsigned char* data = type + 4;
        const bool ihdr = std::memcmp(type, "IHDR", 4) == 0;
        if (ihdr != (at == 8)) return std::nullopt;  // the head comes first, and once
        if (ihdr) {
            if (len != 13) return std::nullopt;
            d.w = be32(data), d.h = be32(data + 4);
            const unsigned depth = data[8], colour = data[9];
            if (d.w == 0 || d.h == 0 || d.w > 0x7FFFFFFFu || d.h > 0x7FFFFFFFu || std::uint64_t{d.w} * d.h > kMaxPixels ||
                depth != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return std::nullopt;
            d.channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (d.channels == 0) return std::nullopt;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (idat_over) return std::nullopt;
            if (++idat_chunks == 2) joined.assign(idat, idat + idat_size);
            if (idat_chunks >= 2) joined.insert(joined.end(), data, data + len);
            if (idat_chunks == 1) idat = data;
            idat_size += len;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (len != 0) return std::nullopt;
            ended = true;
        } else {
            // Any other chunk the reader must understand, or one that acts on the pixels, is
            // left to libpng; text, times and the like are passed over.
            if (!(type[0] & 0x20) || acts_on_pixels(type)) return std::nullopt;
            idat_over = idat_chunks > 0;
        }
        at += 12 + std::size_t{len};
    }
    if (idat_chunks == 0) return std::nullopt;
    if (idat_chunks >= 2) idat = joined.data();

    thread_local Decompressor decompressor;
    if (!decompressor.d) return std::nullopt;
    const std::size_t n = std::size_t{d.w} * d.channels, raw_size = (n + 1) * d.h;
    png_byte* raw = room(raw_size + n, d.own);  // the rows, then a row of zeros above the first
    png_byte* zeros = raw + raw_size;
    std::memset(zeros, 0, n);
    std::size_t used = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.d, idat, idat_size, raw, raw_size, &used, nullptr) != LIBDEFLATE_SUCCESS ||
        used != idat_size)
        return std::nullopt;
    if (!unfilter(raw, d.h, n, d.channels, zeros)) return std::nullopt;
    d.first = raw + 1;
    d.stride = n + 1;
    return d;
}

// The whole picture decoded; nothing when it is not a PNG that reads cleanly to its end or has
// more than kMaxPixels.
std::optional<Decoded> decode(std::string_view bytes) {
    if (auto plain = decode_plain(bytes)) return plain;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const ImageGuard guard{image};
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    Decoded d;
    d.w = image.width, d.h = image.height;
    if (d.w == 0 || d.h == 0 || std::uint64_t{d.w} * d.h > kMaxPixels) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    png_byte* pixels = room(PNG_IMAGE_SIZE(image), d.own);
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) return std::nullopt;
    d.channels = 4;
    d.first = pixels;
    d.stride = std::size_t{d.w} * 4;
    return d;
}

// Four floats, which the compiler keeps in one vector register: a new pixel's colour times its
// alpha, and its alpha.
typedef float Pixel __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes4 __attribute__((vector_size(4)));

// Across a row, each new pixel's source pixels are weighed in whole 1/4096ths, so that the sums
// stay in 32-bit integers: a pixel's samples times its alpha (at most 255 x 255) times a weight
// (at most 4096) is under 2^31.
constexpr int kWeightBits = 12;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// The weights of `c` in whole 1/4096ths: each rounded down, and what that leaves of 4096 given one
// at a time to those that lost the most, so that every new pixel's weights sum to exactly 4096.
std::vector<std::int16_t> whole_weights(const Coverage& c) {
    std::vector<std::int16_t> out(c.weights.size());
    std::vector<std::pair<double, std::uint32_t>> lost;
    for (const Span& span : c.spans) {
        std::int32_t left = kWeightOne;
        lost.clear();
        for (std::uint32_t k = 0; k < span.count; ++k) {
            const double exact = double(c.weights[span.at + k]) * kWeightOne;
            const auto whole = static_cast<std::int32_t>(exact);
            out[span.at + k] = static_cast<std::int16_t>(whole);
            left -= whole;
            lost.emplace_back(exact - whole, span.at + k);
        }
        std::sort(lost.begin(), lost.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; left > 0 && span.count > 0; ++i, --left) ++out[lost[i % lost.size()].second];
    }
    return out;
}

// A source row's pixels as four 16-bit lanes each: red, green and blue times alpha and alpha times
// 255 (so that colours are weighted by how opaque they are, and alpha in the same unit), each less
// 32768 so that the lanes read as signed, as the multiply-add below takes them.
template <unsigned C>
void premultiply_rest(const png_byte* row, std::uint32_t x, std::uint32_t w, std::int16_t* out) {
    for (; x < w; ++x) {
        const png_byte* p = row + std::size_t{x} * C;
        const unsigned a = C == 4 ? p[3] : C == 2 ? p[1] : 255;
        const unsigned r = p[0], g = C >= 3 ? p[1] : p[0], b = C >= 3 ? p[2] : p[0];
        std::int16_t* o = out + std::size_t{x} * 4;
        o[0] = static_cast<std::int16_t>(r * a - 32768), o[1] = static_cast<std::int16_t>(g * a - 32768);
        o[2] = static_cast<std::int16_t>(b * a - 32768), o[3] = static_cast<std::int16_t>(255 * a - 32768);
    }
}

template <unsigned C>
void premultiply(const png_byte* row, std::uint32_t w, std::int16_t* out) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    if constexpr (C == 4) {  // four pixels at a time
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(-32768);
        const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0), opaque = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
        const auto put = [&](__m128i two, std::int16_t* to) {  // two pixels, 16 bits a sample
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
            const __m128i weighted = _mm_mullo_epi16(_mm_or_si128(_mm_and_si128(two, colour), opaque), alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_xor_si128(weighted, bias));
        };
        for (; x + 4 <= w; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t{x} * 4));
            put(_mm_unpacklo_epi8(v, zero), out + std::size_t{x} * 4);
            put(_mm_unpackhi_epi8(v, zero), out + std::size_t{x} * 4 + 8);
        }
    }
#endif
    premultiply_rest<C>(row, x, w, out);
}

#if defined(__x86_64__)
// Where the processor has AVX2 (nearly every one made since 2015), premultiplying and summing
// rows take twice the samples an instruction; the results are the same to the bit.
std::atomic<bool> wide_allowed{true};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && wide_allowed.load(std::memory_order_relaxed);
}

__attribute__((target("avx2"))) void premultiply4_avx2(const png_byte* row, std::uint32_t w, std::int16_t* out) {
    const __m256i bias = _mm256_set1_epi16(-32768);
    const __m256i colour = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i opaque = _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255);
    std::uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {  // four pixels, 16 bits a sample
        const __m256i four = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t{x} * 4)));
        const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(four, 0xFF), 0xFF);
        const __m256i weighted = _mm256_mullo_epi16(_mm256_or_si256(_mm256_and_si256(four, colour), opaque), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4), _mm256_xor_si256(weighted, bias));
    }
    premultiply_rest<4>(row, x, w, out);
}

// `sums` += `scaled` x `weight`, two pixels at a time.
__attribute__((target("avx2"))) void add_weighted_avx2(Pixel* sums, const Pixel* scaled, std::uint32_t n, float weight) {
    const __m256 by = _mm256_set1_ps(weight);
    auto* s = reinterpret_cast<float*>(sums);
    const auto* c = reinterpret_cast<const float*>(scaled);
    std::uint32_t x = 0;
    for (; x + 2 <= n; x += 2)
        _mm256_storeu_ps(s + x * 4, _mm256_add_ps(_mm256_loadu_ps(s + x * 4), _mm256_mul_ps(_mm256_loadu_ps(c + x * 4), by)));
    for (; x < n; ++x) sums[x] += scaled[x] * weight;
}
#endif

void add_weighted(Pixel* sums, const Pixel* scaled, std::uint32_t n, float weight) {
    for (std::uint32_t x = 0; x < n; ++x) sums[x] += scaled[x] * weight;
}

// For each new column, its weights two by two as the multiply-add takes them (the pair repeated
// across the four samples: w0 w1 w0 w1 w0 w1 w0 w1). Every column has as many pairs as the widest
// (the others end in weights of 0), so that one loop of a fixed length serves them all; the row
// it reads has that many pixels more at its end.
struct PairWeights {
    std::uint32_t pairs = 0;
    std::vector<std::uint32_t> first;   // each column's first source pixel
    std::vector<std::int16_t> weights;  // `pairs` x 8 a column
};
PairWeights pair_weights(const Coverage& cols, const std::vector<std::int16_t>& whole) {
    PairWeights p;
    for (const Span& span : cols.spans) p.pairs = std::max(p.pairs, (span.count + 1) / 2);
    p.first.reserve(cols.spans.size());
    p.weights.reserve(cols.spans.size() * p.pairs * 8);
    for (const Span& span : cols.spans) {
        p.first.push_back(span.first);
        for (std::uint32_t k = 0; k < 2 * p.pairs; k += 2) {
            const std::int16_t w0 = k < span.count ? whole[span.at + k] : 0;
            const std::int16_t w1 = k + 1 < span.count ? whole[span.at + k + 1] : 0;
            for (int i = 0; i < 4; ++i) p.weights.insert(p.weights.end(), {w0, w1});
        }
    }
    return p;
}

// Each lane was lowered by 32768 and a column's weights sum to 4096: a column's sum is 2^27 short.
constexpr std::int32_t kBias = 32768 * kWeightOne;

// One new column: the weighted sum of the `pairs` pairs of pixels from `from`, in 1/4096ths.
inline Pixel column_sum(const std::int16_t* from, const std::int16_t* w, std::uint32_t pairs) {
#if defined(__SSE2__)
    __m128i sum = _mm_set1_epi32(kBias);
    for (std::uint32_t k = 0; k < pairs; ++k, from += 8, w += 8) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i side_by_side = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));  // r0 r1 g0 g1 b0 b1 a0 a1
        sum = _mm_add_epi32(sum, _mm_madd_epi16(side_by_side, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
    }
    return reinterpret_cast<Pixel>(_mm_cvtepi32_ps(sum));
#else
    Ints4 sum{kBias, kBias, kBias, kBias};
    for (std::uint32_t k = 0; k < pairs; ++k, from += 8, w += 8)
        for (int c = 0; c < 4; ++c) sum[c] += std::int32_t{from[c]} * w[0] + std::int32_t{from[c + 4]} * w[1];
    return __builtin_convertvector(sum, Pixel);
#endif
}

// One premultiplied source row scaled across: for each new column, the weighted sum of the pixels
// it covers, in 1/4096ths, as floats. `P` is the number of pairs when it is known here (the loop
// is then unrolled), else 0.
template <unsigned P>
void across(const std::int16_t* pm, const PairWeights& pw, Pixel* out) {
    const std::uint32_t pairs = P ? P : pw.pairs;
    const std::int16_t* w = pw.weights.data();
    for (std::size_t x = 0; x < pw.first.size(); ++x, w += pairs * 8)
        out[x] = column_sum(pm + std::size_t{pw.first[x]} * 4, w, pairs);
}

#if defined(__x86_64__)
// Eight samples from `low` and eight from `high` in one register.
__attribute__((target("avx2"))) inline __m256i two_halves(const std::int16_t* low, const std::int16_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The same, two columns at a time.
template <unsigned P>
__attribute__((target("avx2"))) void across_avx2(const std::int16_t* pm, const PairWeights& pw, Pixel* out) {
    const std::uint32_t pairs = P ? P : pw.pairs;
    const std::size_t n = pw.first.size();
    const std::int16_t* w = pw.weights.data();
    std::size_t x = 0;
    for (; x + 2 <= n; x += 2, w += 2 * pairs * 8) {
        const std::int16_t* a = pm + std::size_t{pw.first[x]} * 4;
        const std::int16_t* b = pm + std::size_t{pw.first[x + 1]} * 4;
        __m256i sum = _mm256_set1_epi32(kBias);
        for (std::uint32_t k = 0; k < pairs; ++k) {
            const __m256i two = two_halves(a + 8 * k, b + 8 * k);
            const __m256i side_by_side = _mm256_unpacklo_epi16(two, _mm256_srli_si256(two, 8));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(side_by_side, two_halves(w + 8 * k, w + (pairs + k) * 8)));
        }
        _mm256_storeu_ps(reinterpret_cast<float*>(out + x), _mm256_cvtepi32_ps(sum));
    }
    if (x < n) out[x] = column_sum(pm + std::size_t{pw.first[x]} * 4, w, pairs);
}
#endif

// The decoded picture scaled down to fit within `side` x `side` and encoded again; nothing when
// that copy would not be smaller than `original_size` bytes.
std::optional<std::string> shrink_decoded(const Decoded& d, unsigned side, std::size_t original_size) {
    const std::uint32_t w = d.w, h = d.h;
    const std::uint32_t longest = std::max(w, h);
    const auto fit = [&](std::uint32_t n) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(n) * side / longest)));
    };
    const std::uint32_t nw = fit(w), nh = fit(h);
    const Coverage cols = coverage(w, nw), rows = coverage(h, nh);
    const PairWeights col_weights = pair_weights(cols, whole_weights(cols));
    auto premultiply_row = d.channels == 1   ? premultiply<1>
                           : d.channels == 2 ? premultiply<2>
                           : d.channels == 3 ? premultiply<3>
                                             : premultiply<4>;
    auto add_row = add_weighted;
#if defined(__x86_64__)
    if (has_avx2()) {
        if (d.channels == 4) premultiply_row = premultiply4_avx2;
        add_row = add_weighted_avx2;
    }
#endif

    // Colours are averaged weighted by their alpha, so that transparent pixels lend no colour
    // to the edge of a shape. Each source row is scaled across once (a row two new rows share
    // is kept for the second), then the rows a new row covers are summed.
    // The premultiplied row, with the pixels past its end that the last columns' pairs reach.
    std::vector<std::int16_t> pm((std::size_t{w} + 2 * col_weights.pairs) * 4, -32768);
    auto across_row = col_weights.pairs == 1   ? across<1>
                      : col_weights.pairs == 2 ? across<2>
                      : col_weights.pairs == 3 ? across<3>
                                               : across<0>;
#if defined(__x86_64__)
    if (has_avx2())
        across_row = col_weights.pairs == 1   ? across_avx2<1>
                     : col_weights.pairs == 2 ? across_avx2<2>
                     : col_weights.pairs == 3 ? across_avx2<3>
                                              : across_avx2<0>;
#endif
    std::vector<Pixel> scaled(nw), sums(nw);
    std::int64_t scaled_row = -1;
    std::vector<png_byte>& small = scratch().small;
    small.resize(std::size_t{nw} * nh * 4);
    float lowest_alpha = 255.0f;
    // The sums' alpha lane is alpha times 255 in 1/4096ths.
    constexpr float kAlphaUnit = 1.0f / (255.0f * kWeightOne);
    for (std::uint32_t y = 0; y < nh; ++y) {
        std::fill(sums.begin(), sums.end(), Pixel{0, 0, 0, 0});
        const Span& span = rows.spans[y];
        for (std::uint32_t k = 0; k < span.count; ++k) {
            const std::uint32_t from = span.first + k;
            if (scaled_row != from) {
                premultiply_row(d.first + from * d.stride, w, pm.data());
                across_row(pm.data(), col_weights, scaled.data());
                scaled_row = from;
            }
            const float weight = rows.weights[span.at + k];
            add_row(sums.data(), scaled.data(), nw, weight);
        }
        png_byte* o = small.data() + std::size_t{y} * nw * 4;
        for (std::uint32_t x = 0; x < nw; ++x, o += 4) {
            // The colours divided by the alpha they were weighted with; each lane clamped and
            // rounded to a byte.
            const Pixel sum = sums[x];
            const float alpha = sum[3];
            Pixel v = alpha > 0 ? sum * (255.0f / alpha) : Pixel{0, 0, 0, 0};
            v[3] = alpha * kAlphaUnit;
#if defined(__SSE2__)  // the packs saturate: below 0 gives 0, above 255 gives 255
            const __m128i whole = _mm_cvttps_epi32(reinterpret_cast<__m128>(v + 0.5f));
            const __m128i halves = _mm_packs_epi32(whole, whole);
            const std::uint32_t b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
#else
            v = v < 0.0f ? 0.0f : v;
            v = v > 255.0f ? 255.0f : v;
            const Bytes4 b = __builtin_convertvector(__builtin_convertvector(v + 0.5f, Ints4), Bytes4);
#endif
            std::memcpy(o, &b, sizeof b);
            lowest_alpha = std::min(lowest_alpha, v[3] + 0.5f);  // the byte is 255 when this is 255 or more
        }
    }
    const bool opaque = lowest_alpha >= 255.0f;
    if (opaque) {  // no alpha channel to carry: each pixel's four bytes moved down to three (the
                   // fourth is written over by the next pixel, or past the end of the three)
        for (std::size_t i = 0, n = std::size_t{nw} * nh; i < n; ++i) {
            std::uint32_t p;
            std::memcpy(&p, &small[i * 4], 4);
            std::memcpy(&small[i * 3], &p, 4);
        }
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

void allow_wide_vectors(bool allowed) {
#if defined(__x86_64__)
    wide_allowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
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
