#pragma once
// A ZIP archive of files on disk written at the speed of the disk: entries to deflate are
// compressed on several threads at once (within a bound of memory) while one writer puts the
// entries in order, and stored entries are copied straight through. The result is a plain
// archive (ZIP64 records only where sizes or offsets need them) that appears at its path only
// when it is whole.

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/zip.hpp"

namespace quarn {

struct ZipFileEntry {
    std::string name;  // as stored, "/" between parts
    std::filesystem::path source;
    ZipMethod method = ZipMethod::deflate;
};

// Writes `entries`, in their order, each dated `entry_time`, to `target` (temporary name, then
// rename). A file that cannot be read fails the whole archive, leaving `target` as it was.
Result<void> write_zip_of_files(const std::filesystem::path& target, const std::vector<ZipFileEntry>& entries,
                                std::time_t entry_time);

}  // namespace quarn
