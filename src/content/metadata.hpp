#pragma once
// What the content lists show of a mod jar or a resource pack: names, versions, descriptions
// and icons read from the file itself. Best effort: what cannot be read is left as it was.
// Every archive entry is read within its limit of decompressed bytes, so a damaged or hostile
// archive costs at most that much memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/files.hpp"
#include "util/json.hpp"

namespace quarn {
class ZipReader;
}

namespace quarn::content {

inline constexpr std::uint64_t kMetaLimit = 1u << 20;    // "pack.mcmeta" and mod metadata
inline constexpr std::uint64_t kIconLimit = 512u << 10;  // icons and "pack.png" in archives
// A resource pack folder's "pack.png" is read whole; this bound is only there so that a file
// that is no icon at all is not loaded.
inline constexpr std::uint64_t kFolderIconLimit = 8u << 20;

// One entry by its exact name within `limit` bytes; nothing when missing, larger or damaged.
std::optional<std::string> read_zip_entry(const ZipReader& zip, std::string_view name, std::uint64_t limit);

// "data:image/png;base64," and the Base64 of the bytes, whatever picture they hold.
std::string png_data_url(std::string_view bytes);

// Name, version, description and icon of a mod jar; an icon larger than the list shows it is
// scaled down to that size, and one that cannot be made small enough is left out (`shown_icon`).
void read_mod_meta(const std::filesystem::path& jar, FileEntry& entry);
// The same for a jar a listing has just seen to be a regular file of `size` bytes: the file
// system is not asked about it again.
void read_mod_meta(const std::filesystem::path& jar, std::uint64_t size, FileEntry& entry);

// Description ("pack"."description") and icon ("pack.png") of a resource pack folder or archive.
void read_pack_meta(const std::filesystem::path& path, bool is_folder, FileEntry& entry);

// The plain text of a JSON text component ("text" and "extra", arrays concatenated).
std::string text_component_to_string(const json& v);

// Drops each "§" with the character after it.
std::string strip_format_codes(std::string_view text);

// A small file read whole when it is a regular file of at most `limit` bytes (checked before
// reading).
std::optional<std::string> read_small_file(const std::filesystem::path& p, std::uint64_t limit);

}  // namespace quarn::content
