#pragma once
// Worlds of an instance: the folder copy and the folder-to-archive writer shared with the pack
// export and the drops, the free-name rule, and the world archive installer with its limits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "content/archive_safety.hpp"
#include "util/error.hpp"
#include "util/staging.hpp"
#include "util/zip_files.hpp"

namespace quarn::content {

// `wanted` when nothing of that name is in `saves`, else the first free "{wanted}_{n}" for
// n = 2, 3, …
std::string free_world_name(const std::filesystem::path& saves, std::string_view wanted);

// Moves a world filled in `staging` (made in the saves folder) into place under `wanted`, else
// the first free "{wanted}_{n}" for n = 2, 3, …, taken in one step: two worlds that want one
// name at once end under two. Answers the name taken.
Result<std::string> place_world(StagingFolder& staging, const std::string& wanted);

// Copies the world folder `source` into `saves` as `place_world` names it; a copy that fails
// or is killed never shows as a world (stale staging folders are swept first).
Result<std::string> copy_world_into(const std::filesystem::path& source, const std::filesystem::path& saves,
                                    const std::string& wanted);

// Copies the folder `source` to `dest` (created with its parents), files replacing files of
// the same name. Symbolic links are not followed or copied, so a copy never reaches outside
// its source. Refused before anything is copied when `dest` is `source` or lies inside it:
// "不能把文件夹复制到它自身之内：{source}".
Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& dest);

// Copies one file to `target` whole (temporary name, then rename), replacing it.
Result<void> copy_file_whole(const std::filesystem::path& source, const std::filesystem::path& target);

// For tests: runs before each block that `copy_file_whole` writes (given the target), so that a
// test can hold a copy part way. The program sets none.
void set_copy_step(std::function<void(const std::filesystem::path& target)> step);

// Adds every regular file below the open folder `folder` to `content` as "{prefix}/{relative
// path}" ("/" between parts), depth first in listing order; folders get no entries, links and other
// special files are skipped. A folder that cannot be listed fails with "无法读取文件夹：{path}：
// {reason}", so a backup or an export never leaves it out in silence. The files are read when the
// archive is written (`write_zip`), each through the folder it was listed in, as it is then: region
// data is stored, every other file deflated unless a sample of it shows that it does not compress.
Result<void> zip_add_dir(ZipContent& content, OpenFolder folder, std::string_view prefix);
// The same for `folder` below `base` (the game root), opened never through a link another account
// made (`open_folder_below`); a folder that is not there adds nothing.
Result<void> zip_add_dir(ZipContent& content, const std::filesystem::path& base, const std::filesystem::path& folder,
                         std::string_view prefix);

// Writes `content` as the archive `target` in a folder of the root that only the program's
// archives go into (the exports, the backups), dated the earliest time an entry can carry, then
// opens the folder for the player (its outcome ignored). `sweep` tells which unfinished archives
// of killed writers go first. Answers the archive's path as text.
Result<std::string> write_root_archive(const std::filesystem::path& target, const ZipContent& content, ZipLeftovers sweep);

// The earliest time an archive entry can carry, 1980-01-01 00:00:00 (local time, as the
// archive's DOS date-time is read).
std::time_t earliest_zip_time();

// Installs a world archive into `saves` and answers the world's folder name. The world is the
// folder of the first "level.dat" in the archive (or the archive's root); its name is that
// folder's, or the archive's own without its extension, each of / \ : * ? " < > | made "_",
// and a name already taken in `saves` becomes the first free "{name}_{n}" (never merged into
// the existing world). Entries that would leave the world folder (absolute, drive-qualified,
// "..", links) and "__MACOSX" entries are not written; more than `limit` allows is refused
// before anything is written.
Result<std::string> install_world_zip(const std::filesystem::path& archive, const std::filesystem::path& saves,
                                      const ExtractLimit& limit);

}  // namespace quarn::content
