#pragma once
// ZIP archives read over libzip: entries with their sizes, one entry by name or index, streamed
// extraction through the safe join. A reader may not be used from two threads at once. (The
// program's archives are written by util/zip_files.hpp.)

#include <cstdint>
#include <ctime>
#include <chrono>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

struct zip;
struct zip_source;

namespace quarn {

namespace detail {
struct ZipDiscard {
    void operator()(zip* za) const noexcept;  // drops the archive without writing
};
using ZipHandle = std::unique_ptr<zip, ZipDiscard>;
}  // namespace detail

struct ZipEntry {
    std::uint64_t index = 0;
    std::string name;        // as stored, "/" between parts; folders end with "/"
    std::uint64_t size = 0;  // uncompressed length
    bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

class ZipReader {
public:
    static Result<ZipReader> open(const std::filesystem::path& archive);
    // An archive held in memory (for example a downloaded body).
    static Result<ZipReader> open_bytes(std::string bytes);


    std::uint64_t count() const;
    std::vector<ZipEntry> entries() const;
    std::optional<ZipEntry> entry_at(std::uint64_t index) const;
    // Exact, case-sensitive name lookup.
    std::optional<ZipEntry> find(std::string_view name) const;
    // True for an entry stored as a symbolic link (Unix file type in its external attributes).
    bool is_symlink(const ZipEntry& entry) const;

    // The whole content of an entry. An entry longer than `max_bytes` is refused.
    Result<std::string> read(const ZipEntry& entry, std::uint64_t max_bytes = kNoLimit);
    // Nothing when the entry is missing; an error when it cannot be read.
    Result<std::optional<std::string>> read(std::string_view name, std::uint64_t max_bytes = kNoLimit);

    // Streams an entry into `target`, written whole (temporary name, then rename).
    Result<void> extract_to(const ZipEntry& entry, const std::filesystem::path& target);
    // Extracts an entry to `rel` under `base`; `rel` goes through the safe join, so an entry
    // can never land outside `base`. Answers the path written.
    Result<std::filesystem::path> extract_under(const ZipEntry& entry, const std::filesystem::path& base,
                                                std::string_view rel);

    const std::string& display_name() const { return display_; }

private:
    ZipReader() = default;
    Error entry_error(const ZipEntry& entry, std::string_view why) const;

    detail::ZipHandle za_;
    std::unique_ptr<std::string> bytes_;  // backing store of an in-memory archive
    std::string display_;
};

}  // namespace quarn
