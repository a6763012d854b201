#pragma once
// Archives from outside (world archives, modpacks) unpacked into a folder of the game root:
// entry names made safe, the bytes to be written bounded before anything is written, and each
// entry written only inside its target folder by name. An entry that is a link is never made,
// so the only links on the way are the player's own (a linked mods folder), followed like any folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/zip.hpp"

namespace quarn::content {

// An entry's stored name as a relative path: "\" read as "/", "." and empty parts dropped, no
// trailing "/". Nothing for a name that would leave its folder: an absolute name ("/x"), a
// drive-qualified one ("C:x", "C:/x", unless `allow_drive`: a folder inside the archive may
// be named "A:B"), or one with a ".." part.
std::optional<std::string> clean_entry_name(std::string_view stored, bool allow_drive = false);

// A folder entry: its stored name ends with "/" or "\".
bool is_folder_entry(std::string_view stored);

// How much an archive may unpack to: its own size times `ratio`, and never less than `floor`.
// Real worlds and packs stay far below; a crafted archive that inflates a little data into
// gigabytes (a "zip bomb") is refused before anything is written.
struct ExtractLimit {
    std::uint64_t floor = std::uint64_t{1} << 30;  // 1 GiB
    std::uint64_t ratio = 100;
};

// Refuses `total` declared bytes for the archive at `archive`:
// "压缩包解压后的大小（{n}）超出限制，疑似损坏或恶意的压缩包，已停止解压".
Result<void> check_extract_total(const std::filesystem::path& archive, std::uint64_t total,
                                 const ExtractLimit& limit);

// Streams `entry` to base/rel (rel already cleaned), through the safe join and `check_contained`
// (refused through a link that leads to nothing). The entry's data may not exceed its declared
// size (the reader checks as it streams).
Result<std::filesystem::path> extract_entry(ZipReader& zip, const ZipEntry& entry, const std::filesystem::path& base,
                                            std::string_view rel);

}  // namespace quarn::content
