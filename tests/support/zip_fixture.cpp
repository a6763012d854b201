/*
 * Adds each entry's bytes to a ZipContent in list order, then writes it with the fixed entry time;
 * a failed write throws with the path and the reason.
 */
#include "support/zip_fixture.hpp"

#include <stdexcept>

#include "util/zip_files.hpp"

namespace quarn::test {

std::filesystem::path make_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    ZipContent content;
    for (const auto& [name, bytes] : entries) content.add_bytes(name, bytes);
    if (auto r = write_zip(path, content, kZipEntryTime); !r)
        throw std::runtime_error("cannot write " + path.string() + ": " + r.error().message);
    return path;
}

}  // namespace quarn::test
