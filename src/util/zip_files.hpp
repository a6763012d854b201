#pragma once
// ZIP archives the program writes (exports, world backups, skin packs), at the speed of the
// disk: the files are read, and those worth it deflated, on several threads at once (within a
// bound of memory) while one writer puts the entries in order in large blocks; files too large to
// hold are streamed by the writer. The result is a plain archive (ZIP64 records only where sizes
// or offsets need them) that appears at its path only when it is whole.
//
// A folder an archive is made of, or written into, may be shared with another account (a game
// folder several players use), and the game may be saving into it. So nothing is opened again by
// a path once it is listed or made: the folder given is opened never through another account's
// link (`open_folder_below`), each folder below it through the one above, without following a
// link, and only while it is the folder the listing saw (its device and inode); each file through
// the folder it was listed in, without following a link, as it is when it is read: a regular file
// the game renamed over the one listed is packed as it now is, one that is gone is left out, and
// a link or anything but a regular file at its name fails the archive. The archive is made in its
// folder's descriptor, written only through the descriptor that made it, and renamed into place
// only while its temporary name still leads to that file (a file moved onto that name as it is
// renamed fails the archive, and goes again unless it is a regular file of the account's own).

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/paths.hpp"

namespace quarn {

// How an entry is kept.
enum class ZipPacking {
    store,    // as it is: data known to be compressed already (a world's region files, pictures)
    sampled,  // deflated, unless a sample of it (slices spread over the whole) shows that it
              // mostly does not shrink by a tenth: a jar, a picture or an archive is stored
};

// What is done with the unfinished archives that writers killed earlier left in the folder: the
// folder's own (a folder only archives of the program are written into, whose names change, as
// the world backups') or those of the target alone.
enum class ZipLeftovers { of_target, of_folder };

class ZipContent;

// Writes `content`, each entry dated `entry_time`, to `target` whole (temporary name, then
// rename), making its folder when it is not there. A file that cannot be read fails the whole
// archive and leaves `target` as it was, and so does a temporary name found to lead elsewhere
// before the rename ("文件在写入时被替换：{target}").
//
// Every writer holds a lock on the folder it writes into (a shared flock on the folder itself, so
// nothing is added to the player's folders) from its start to its end; anyone who may read the
// folder can lock it, so one held elsewhere is waited for `kZipFolderLockWait` at most, then the
// write fails with "文件夹 {folder} 正被其他程序锁定，请稍后再试" (kind `refused`). The temporary
// files of killed writers (those `sweep` names) go first; a living writer's (its lock on its
// temporary file) stays. Hidden ".quarn-zip-<12 hex digits>.zip…" work files that earlier versions
// left go too, when no other writer holds the folder.
inline constexpr std::chrono::milliseconds kZipFolderLockWait{3000};
Result<void> write_zip(const std::filesystem::path& target, const ZipContent& content, std::time_t entry_time,
                       ZipLeftovers sweep = ZipLeftovers::of_target);

// What an archive is made of, in the order of its entries: bytes held in memory, and files listed
// in folders, read only when the archive is written (see above). A link or anything but a regular
// file found at a listed file's name by then, or a listed folder found replaced (by a link or
// another folder), fails the archive with "文件在写入压缩包时被替换：{path}", naming what changed,
// and the link's target is never read.
class ZipContent {
public:
    ZipContent();
    ZipContent(ZipContent&&) noexcept;
    ZipContent& operator=(ZipContent&&) noexcept;
    ~ZipContent();

    // An entry made of `bytes` (a manifest, a picture).
    void add_bytes(std::string name, std::string bytes, ZipPacking packing = ZipPacking::sampled);

    // Every regular file below the open folder `folder` as "{prefix}/{relative path}" ("/"
    // between parts), depth first in listing order; folders get no entries, links and other
    // special files are skipped: nothing below `folder` is followed. A folder that cannot be
    // listed fails with "无法读取文件夹：{path}：{reason}", so an archive never leaves it out in
    // silence. `packing` tells how a file is kept by its name (sampled when not given).
    Result<void> add_folder(OpenFolder folder, std::string_view prefix,
                            ZipPacking (*packing)(std::string_view file_name) = nullptr);
    // The same for `folder` below `base`, opened by `open_folder_below` (never through a link
    // another account made; the player's own links are followed): a folder that is not there
    // adds nothing, and the failures are that opening's.
    Result<void> add_folder(const std::filesystem::path& base, const std::filesystem::path& folder, std::string_view prefix,
                            ZipPacking (*packing)(std::string_view file_name) = nullptr);
    // The same with `folder` opened as it is named (a link to it followed).
    Result<void> add_folder(const std::filesystem::path& folder, std::string_view prefix,
                            ZipPacking (*packing)(std::string_view file_name) = nullptr);

    std::size_t size() const;

    struct Listed;

private:
    std::unique_ptr<Listed> listed_;
    friend Result<void> write_zip(const std::filesystem::path& target, const ZipContent& content,
                                  std::time_t entry_time, ZipLeftovers sweep);
};

// For tests: what runs once an archive's files are listed, before the first of them is read
// (`listed`), once its temporary file is made, before a byte is written to it (`created`), and
// once the archive is whole and its temporary name was found still to lead to it, before the
// rename (`renaming`); the last two are given the temporary file's path. The program sets none.
struct ZipWriteSteps {
    std::function<void()> listed;
    std::function<void(const std::filesystem::path& temporary)> created;
    std::function<void(const std::filesystem::path& temporary)> renaming;
};
void set_zip_write_steps(ZipWriteSteps steps);

}  // namespace quarn
