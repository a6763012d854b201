#pragma once
// SHA-1, SHA-256 and MD5 of bytes and of files, as raw digests or lower-case hex.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn {

enum class HashKind { sha1, sha256, md5 };

// An incremental digest, fed chunk by chunk (the downloader hashes bodies as they stream).
class Hasher {
public:
    explicit Hasher(HashKind kind);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void update(std::string_view bytes);
    // The raw digest (20, 32 or 16 bytes). The hasher starts over afterwards.
    std::string finish();
    std::string finish_hex() { return to_hex(finish()); }

    static std::string to_hex(std::string_view raw);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);
std::string digest(HashKind kind, std::string_view bytes);  // raw bytes

// Streams a file through the digest; the message names the path and the system's reason.
Result<std::string> file_hash_hex(const std::filesystem::path& p, HashKind kind);
inline Result<std::string> file_sha1_hex(const std::filesystem::path& p) { return file_hash_hex(p, HashKind::sha1); }

// Compares two hex digests ignoring ASCII letter case. An empty expected text never matches.
bool hex_digest_equal(std::string_view expected, std::string_view actual);

// The bytes that `hex` writes out, two digits a byte, into `out` (of half its length): false for
// a text of another length or with anything but hex digits (of either letter case, or only lower
// case when `lower_only`).
bool hex_bytes(std::string_view hex, std::span<unsigned char> out, bool lower_only = false);

// `bytes` written out as lower-case hex digits, two a byte, into `out` (twice their length).
void write_hex(std::span<const unsigned char> bytes, char* out);

// Whether every character of `text` is a hex digit, of either letter case (or only lower case
// when `lower_only`); true of the empty text.
bool all_hex_digits(std::string_view text, bool lower_only = false);

// Whether `text` is a digest of `kind` written in hex, in either letter case: 40 digits for
// SHA-1, 64 for SHA-256, 32 for MD5.
bool is_hex_digest(std::string_view text, HashKind kind);
inline bool is_sha1(std::string_view text) { return is_hex_digest(text, HashKind::sha1); }

}  // namespace quarn
