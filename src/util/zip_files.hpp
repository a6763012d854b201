#pragma once
// A ZIP archive of files on disk written at the speed of the disk: the files are read, and
// those worth it deflated, on several threads at once (within a bound of memory) while one
// writer puts the entries in order in large blocks; files too large to hold are streamed by the
// writer. The result is a plain archive (ZIP64 records only where sizes or offsets need them)
// that appears at its path only when it is whole.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quarn {

// How an entry is kept.
enum class ZipPacking {
    store,    // as it is: data known to be compressed already (a world's region files)
    sampled,  // deflated, unless a sample of it (slices spread over the whole) shows that it
              // mostly does not shrink by a tenth: a jar, a picture or an archive is stored
};

struct ZipFileEntry {
    std::string name;  // as stored, "/" between parts
    std::filesystem::path source;
    ZipPacking packing = ZipPacking::sampled;
    // The length the listing found, which shares out the work and the memory; what is written
    // is what the file holds when it is read.
    std::uint64_t size = 0;
    // Bytes held in memory that make the entry instead of a file (a manifest; `source` and
    // `size` are not read).
    std::optional<std::string> bytes;
};

// Writes `entries`, in their order, each dated `entry_time`, to `target` (temporary name, then
// rename). A file that cannot be read fails the whole archive, leaving `target` as it was.
Result<void> write_zip_of_files(const std::filesystem::path& target, const std::vector<ZipFileEntry>& entries,
                                std::time_t entry_time);

}  // namespace quarn
