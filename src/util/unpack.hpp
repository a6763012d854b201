#pragma once
// Archives from outside (modpacks of every format, world archives, the native libraries of a
// version) unpacked into a folder: one routine for all of them, under the same limits. Entry
// names are made safe, the bytes and the number of entries are bounded before anything is
// written, link entries and names that hold control characters are skipped, and each entry is
// written only inside its target folder, never through a link that leads out of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/zip.hpp"

namespace quarn {

// An entry's stored name as a relative path: "\" read as "/", "." and empty parts dropped, no
// trailing "/". Nothing for a name that would leave its folder: an absolute name ("/x"), a
// drive-qualified one ("C:x", "C:/x", unless `allow_drive`: a folder inside the archive may
// be named "A:B"), or one with a ".." part.
std::optional<std::string> clean_entry_name(std::string_view stored, bool allow_drive = false);

// A folder entry: its stored name ends with "/" or "\".
bool is_folder_entry(std::string_view stored);

// How much an archive may unpack to: its own size times `ratio`, and never less than `floor`;
// and how many entries it may hold. Real worlds and packs stay far below; a crafted archive
// that inflates a little data into gigabytes (a "zip bomb") or holds a huge number of tiny
// entries is refused before anything is written.
struct ExtractLimit {
    std::uint64_t floor = std::uint64_t{1} << 30;  // 1 GiB
    std::uint64_t ratio = 100;
    std::uint64_t max_entries = 100'000;
};

// Refuses `total` declared bytes for the archive at `archive`:
// "压缩包解压后的大小（{n} 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压".
Result<void> check_extract_total(const std::filesystem::path& archive, std::uint64_t total,
                                 const ExtractLimit& limit);

// Refuses an archive with more entries than the limit allows:
// "压缩包中的条目过多（{n} 个），疑似损坏或恶意的压缩包，已停止解压".
Result<void> check_entry_count(std::uint64_t count, const ExtractLimit& limit);

// Chooses the entries to unpack: given an entry's stored name ("\" read as "/"), the path it
// goes to below the target folder (cleaned afterwards), or nothing for an entry that is not
// part of what is unpacked.
using UnpackSelect = std::function<std::optional<std::string>(std::string_view name)>;

// Tells an entry whose target is in place already (true: it is not written again).
using UnpackKeep = std::function<bool(const ZipEntry& entry, const std::filesystem::path& target)>;

// Told why an entry could not be written (it could not be read, or its file not made), when the
// entries that can be are still to be written: the entry is left out and the others go on.
using UnpackFailed = std::function<void(const Error& why)>;

struct UnpackResult {
    std::vector<std::string> written;  // cleaned relative paths, in archive order
    std::size_t refused = 0;  // selected entries not written: links, control characters, names or
                              // folders that lead out of the target
};

// The one extraction routine: every unpack of the program (packs, worlds, native libraries) goes
// through it. Folder entries are not written (their files' folders are made). Before anything is
// written: the entry count and the declared total (of every selected entry, those `keep` leaves
// in place too) are checked against `limit` (`archive` is the archive's file, whose size the
// limit scales with). The first entry that cannot be written ends the unpack with its failure,
// unless `failed` is given, which is told it instead (so that a failure is then always one of
// these checks, and nothing was written).
Result<UnpackResult> unpack_archive(const ZipReader& zip, const std::filesystem::path& archive,
                                    const std::filesystem::path& base, const UnpackSelect& select,
                                    const ExtractLimit& limit = {}, const UnpackKeep& keep = {},
                                    const UnpackFailed& failed = {});

// The checks of `unpack_archive` without writing anything: an archive that would be refused is
// refused with the same message, so a caller can refuse it before doing other work.
Result<void> check_unpack(const std::filesystem::path& archive, const UnpackSelect& select,
                          const ExtractLimit& limit = {});

// The same, opening the archive at `archive`.
Result<UnpackResult> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& base,
                                    const UnpackSelect& select, const ExtractLimit& limit = {});

}  // namespace quarn
