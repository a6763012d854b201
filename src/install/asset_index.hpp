#pragma once
// What the completion reads of an asset index: each object's hash and size, and, only where the
// index asks for copies by name ("virtual" or "map_to_resources" true), each object's name. An
// index has tens of thousands of objects and is read before every launch, so it is read in one
// pass without building the document and held small: a hash of 40 hex digits as its 20 bytes,
// other texts as pieces of one buffer. An index of the plain shape the services write is read by
// a reader of that shape alone, and any other text (escapes, characters past ASCII, other
// values, repeated names, copies by name) by the JSON library's events, to the same result; a file
// goes to either through a small window (util/file_window.hpp), never whole.
//
// An index is a JSON object whose "objects" is an object, of at most the asset index's cap
// (game/documents.hpp): a longer file is refused before any of it is read, and anything else
// ([1,2,3], {"error":…}) is no index, never one of no assets.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
        bool ill_sized = false;  // a "size" that is no non-negative whole number (a text, -1, 1.5)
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
    bool listed = false;                // "objects" (its last value) is an object: the text is an index

    // The object's hash as its text (empty unless it is one), written out in `text` when it is
    // kept as its digest.
    std::string_view hash(const Object& o, HashText& text) const;
    std::string_view name(std::size_t i) const { return std::string_view(texts).substr(names[i].first, names[i].second); }
};

// Reads the index kept in `file` (`read_asset_index_fd` of it, opened as a regular file). A file
// that cannot be opened fails with the reason (kind `not_found` for a missing one).
Result<AssetIndex> read_asset_index_file(const std::filesystem::path& file);

// Reads the open file `fd` from its start, in memory bounded by the cap whatever its content: a
// file past the cap fails with "资源索引文件过大（超过 16 MB）" before it is read; a text that is not
// JSON, or one nested too deeply, as any JSON text from outside does ("JSON 格式不正确（第 N 个字节
// 处）", "JSON 嵌套层数超过 256 层"); JSON that is no index with "文件内容不是资源索引".
Result<AssetIndex> read_asset_index_fd(int fd);

// The same for a text in memory.
Result<AssetIndex> read_asset_index(std::string_view text);

// Fails with "资源索引文件过大（超过 16 MB）" for an index of `bytes` past the cap: one a version
// declares so is never fetched.
Result<void> check_asset_index_size(std::uint64_t bytes);

// The check of a downloaded index (`DownloadItem::check`): a body that is no index within the cap
// is refused ("下载的内容不是资源索引", the reader's reason the detail); the index it read of the
// body it takes is left in `read`.
std::function<std::optional<Error>(int fd)> downloaded_index_check(std::optional<AssetIndex>& read);

// The JSON library's reading alone, which the reader of the plain shape hands every other text to
// (tests hold the two to the same result). It reads any JSON text: whether it is an index is
// `listed`.
Result<AssetIndex> read_asset_index_in_full(std::string_view text);

// The reader of the plain shape alone: nothing for a text of any other shape.
std::optional<AssetIndex> read_plain_asset_index(std::string_view text);

}  // namespace quarn::install
