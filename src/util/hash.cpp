/*
 * Computes digests of bytes and files through OpenSSL's EVP interface. A `Hasher` owns one digest
 * context, which is started at construction and started again after each `finish`, so one Hasher
 * can digest several inputs in turn. The one-shot helpers build a Hasher for each call, and files
 * are read in chunks of 256 KiB. The hex helpers decode and check digits through one 256-entry
 * table whose high bits mark non-digits and upper-case digits, so a whole text is checked with an
 * OR and a single mask test.
 */
#include "util/hash.hpp"

#include <array>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

// Keeps the digest the context was started with, so `finish` can start it again; the context is
// freed along with the Impl.
struct Hasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
    const EVP_MD* md = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
// Each digest's implementation, fetched once for the process: a context started with the library's
// built-in handle looks the implementation up again at every start (each file, each `finish`).
const EVP_MD* fetched(const char* name, const EVP_MD* built_in) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);  // kept for the process's life
    return md ? md : built_in;
}

// Each kind's implementation is fetched on its first use; the language runs each static local's
// initialisation once, even across threads.
const EVP_MD* md_of(HashKind kind) {
    switch (kind) {
        case HashKind::sha1: {
            static const EVP_MD* md = fetched("SHA1", EVP_sha1());
            return md;
        }
        case HashKind::sha256: {
            static const EVP_MD* md = fetched("SHA2-256", EVP_sha256());
            return md;
        }
        case HashKind::md5: {
            static const EVP_MD* md = fetched("MD5", EVP_md5());
            return md;
        }
    }
    // A value outside the listed kinds falls back to SHA-1.
    return md_of(HashKind::sha1);
}
}  // namespace

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>()) {
    impl_->md = md_of(kind);
    impl_->ctx = EVP_MD_CTX_new();
    // A failed allocation or start throws, so a constructed Hasher always holds a started context.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr) != 1)
        throw std::runtime_error("digest initialisation failed");
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out, &len);
    // Starting the context again right after reading the digest leaves the Hasher ready for the
    // next input of the same kind.
    EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Hasher::to_hex(std::string_view raw) {
    // Each byte becomes two lower-case digits, so a 20-byte SHA-1 becomes 40 characters.
    std::string out(raw.size() * 2, '\0');
    write_hex({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()}, out.data());
    return out;
}

std::string digest(HashKind kind, std::string_view bytes) {
    Hasher h(kind);
    h.update(bytes);
    return h.finish();
}

std::string sha1_hex(std::string_view bytes) { return Hasher::to_hex(digest(HashKind::sha1, bytes)); }
std::string sha256_hex(std::string_view bytes) { return Hasher::to_hex(digest(HashKind::sha256, bytes)); }
std::string md5_hex(std::string_view bytes) { return Hasher::to_hex(digest(HashKind::md5, bytes)); }

Result<std::string> file_hash_hex(const std::filesystem::path& p, HashKind kind) {
    const auto opened = open_regular(p);
    if (!opened) return fail("无法读取文件 " + path_text(p) + ": " + opened.error().message, opened.error().kind);
    const int fd = *opened;
    Hasher h(kind);
    static constexpr std::size_t chunk = 256 * 1024;
    std::string buf(chunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because `close` may overwrite it.
            const int err = errno;
            ::close(fd);
            return fail("无法读取文件 " + path_text(p) + ": " + system_error_text(err));
        }
        if (n == 0) break;
        h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return h.finish_hex();
}

bool hex_digest_equal(std::string_view expected, std::string_view actual) {
    // An empty expected digest never matches, not even an empty actual one; letter case is
    // ignored.
    return !expected.empty() && iequals_ascii(expected, actual);
}

namespace {

// The value of each character: 0-15 for a digit, with 16 added for an upper-case one; 32 for no
// digit.
constexpr auto kHexValues = [] {
    std::array<unsigned char, 256> v{};
    v.fill(32);
    for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 6; ++c) {
        v['a' + c] = static_cast<unsigned char>(10 + c);
        v['A' + c] = static_cast<unsigned char>(16 | (10 + c));
    }
    return v;
}();

// What a digit's value may not hold.
constexpr unsigned char refused_bits(bool lower_only) { return lower_only ? 48 : 32; }

}  // namespace

bool hex_bytes(std::string_view hex, std::span<unsigned char> out, bool lower_only) {
    if (hex.size() != out.size() * 2) return false;
    unsigned char seen = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char hi = kHexValues[static_cast<unsigned char>(hex[2 * i])];
        const unsigned char lo = kHexValues[static_cast<unsigned char>(hex[2 * i + 1])];
        // The values of all digits are ORed together, so one test after the loop finds any
        // non-digit (32) or, when only lower case is allowed, any upper-case digit (16). The low
        // four bits give the value: 'B' is 27, and its low bits are 11.
        seen |= hi | lo;
        out[i] = static_cast<unsigned char>((hi & 15) << 4 | (lo & 15));
    }
    return (seen & refused_bits(lower_only)) == 0;
}

void write_hex(std::span<const unsigned char> bytes, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char c : bytes) {
        *out++ = digits[c >> 4];
        *out++ = digits[c & 15];
    }
}

bool all_hex_digits(std::string_view text, bool lower_only) {
    unsigned char seen = 0;
    // This is the same OR-and-mask check as in `hex_bytes`; an empty text passes.
    for (const char c : text) seen |= kHexValues[static_cast<unsigned char>(c)];
    return (seen & refused_bits(lower_only)) == 0;
}

bool is_hex_digest(std::string_view text, HashKind kind) {
    // Any kind other than SHA-1 and SHA-256 expects 32 digits, the length of an MD5 digest.
    const std::size_t digits = kind == HashKind::sha1 ? 40 : kind == HashKind::sha256 ? 64 : 32;
    return text.size() == digits && all_hex_digits(text);
}

}  // namespace quarn
