#pragma once
// What the completion reads of an asset index: each object's hash and size, and, only where the
// index asks for copies by name ("virtual" or "map_to_resources" true), each object's name. An
// index has tens of thousands of objects and is read before every launch, so it is read in one
// pass without building the document and held small: a hash of 40 hex digits as its 20 bytes,
// other texts as pieces of one buffer. An index of the plain shape the services write is read
// through a small window by a reader of that shape alone, and any other text (escapes, other
// characters, other values, repeated names, copies by name) by the JSON library, to the same
// result.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quarn::install {

struct AssetIndex {
    struct Object {
        std::uint64_t size = 0;                   // when `sized`: a non-negative whole number
        std::uint32_t hash_at = 0, hash_size = 0;  // in `texts`, for a hash that is a text but not `hex`
        std::array<unsigned char, 20> sha1{};      // the hash, when it is 40 lower-case hex digits
        bool hex = false, sized = false;
    };
    // The characters of a hash written out (`hash`).
    using HashText = std::array<char, 40>;

    // In the order their names first appear; of a repeated name only its last value, in the
    // place of the first (a repeated "objects" starts the list again).
    std::vector<Object> objects;
    // Where each object's name lies in `texts`, for an index that makes copies by name (else none).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
    std::string texts;
    bool virt = false, mapped = false;  // "virtual", "map_to_resources": true only when true

    // The object's hash as its text (empty unless it is one), written out in `text` when it is
    // kept as its digest.
    std::string_view hash(const Object& o, HashText& text) const;
    std::string_view name(std::size_t i) const { return std::string_view(texts).substr(names[i].first, names[i].second); }
};

// Reads the index kept in `file`. A text that is not JSON, or one nested too deeply, fails as any
// JSON text from outside does ("JSON 格式不正确（第 N 个字节处）", "JSON 嵌套层数超过 256 层"); a
// file that cannot be read with the message of `read_file`.
Result<AssetIndex> read_asset_index_file(const std::filesystem::path& file);

// The same for a text in memory.
Result<AssetIndex> read_asset_index(std::string_view text);

// The JSON library's reading alone, which the reader of the plain shape hands every other text to
// (tests hold the two to the same result).
Result<AssetIndex> read_asset_index_in_full(std::string_view text);

// The reader of the plain shape alone: nothing for a text of any other shape.
std::optional<AssetIndex> read_plain_asset_index(std::string_view text);

}  // namespace quarn::install
