#pragma once
// A ZIP archive's table of contents read straight from its end record and central directory,
// for callers that want a few named entries of many archives (the mods list reads the
// metadata and the icon of every jar): the directory is read in one piece and every record in
// it is checked, but an entry is decoded only when its name is asked for (a search through the
// directory's bytes), names stay views into it, no entry's time is converted, and only the
// entries asked for are inflated (zlib).
// ZIP64 archives, data descriptors and data before the archive (a launcher stub) are read.
//
// Everything in the archive is untrusted: every offset and length is checked against the
// file, an entry is inflated only up to its declared length and within the caller's limit,
// and its CRC-32 is checked. Entries that are encrypted or packed by a method other than
// store or deflate cannot be read (an error); `ZipReader` reads the rest of the zoo.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quarn {

class ZipDirectory {
public:
    struct Entry {
        std::string_view name;  // as stored; a view into the directory held by the reader
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;  // uncompressed length
        std::uint64_t local_offset = 0;
        std::uint32_t crc = 0;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
    };

    // Reads the directory of the archive at `archive` (the file stays open until the reader
    // goes). Fails on anything that is not a whole, consistent archive.
    static Result<ZipDirectory> open(const std::filesystem::path& archive);
    // The same for an archive the caller has just seen to be a regular file of `size` bytes (a
    // listing's one look at it), without asking the file system about it again. A file changed
    // since reads as a damaged archive, or fails to be read: every read stays within `size`
    // bytes, and one from anything but a regular file fails.
    static Result<ZipDirectory> open(const std::filesystem::path& archive, std::uint64_t size);
    // The same over bytes held in memory.
    static Result<ZipDirectory> open_bytes(std::string bytes);

    ZipDirectory(ZipDirectory&& other) noexcept;
    ZipDirectory& operator=(ZipDirectory&& other) noexcept;
    ZipDirectory(const ZipDirectory&) = delete;
    ZipDirectory& operator=(const ZipDirectory&) = delete;
    ~ZipDirectory();

    std::size_t count() const { return count_; }
    // Every entry in the directory's order, decoded afresh on each call: a pass over the whole
    // directory and a vector as long as it, which the few names a caller wants never need.
    std::vector<Entry> entries() const;
    // The first entry of exactly this name (case-sensitive); a pass over the directory up to it.
    std::optional<Entry> find(std::string_view name) const;

    // The whole content of an entry; refused when its declared length is over `max_bytes`, or
    // when it is damaged, encrypted or packed by another method.
    Result<std::string> read(const Entry& entry, std::uint64_t max_bytes) const;
    // Nothing when the entry is missing; an error when it cannot be read.
    Result<std::optional<std::string>> read(std::string_view name, std::uint64_t max_bytes) const;

private:
    ZipDirectory() = default;
    Result<void> load();
    bool read_at(std::uint64_t offset, std::size_t length, char* out) const;
    Error error(std::string_view why) const;
    Error entry_error(const Entry& entry, std::string_view why) const;
    // Writes the entry's `size` bytes, whose data begins at `data_at`, to `out`.
    Result<void> fill(const Entry& entry, std::uint64_t data_at, char* out) const;

    int fd_ = -1;
    std::string bytes_;  // an archive held in memory (when fd_ is -1)
    std::uint64_t file_size_ = 0;
    std::uint64_t data_end_ = 0;  // where entry data must end: the start of the directory
    std::uint64_t shift_ = 0;     // the length of the data before the archive, added to each offset
    std::size_t count_ = 0;       // the records in the directory, each one checked when it was read
    // The directory's bytes (entry names point into them; a move keeps the buffer). A reader
    // gone leaves the buffer to the next one its thread opens, so that a listing of many jars
    // does not fault in fresh pages for each.
    std::unique_ptr<char[]> directory_;
    std::size_t directory_size_ = 0, directory_capacity_ = 0;
    std::string display_;
};

}  // namespace quarn
