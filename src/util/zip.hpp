#pragma once
// ZIP archives read straight from their end record and central directory: the directory is read
// in one piece and every record in it is checked when the archive opens, but an entry is decoded
// only when it is asked for (a lookup by name is a search through the directory's bytes), names
// stay views into the directory, no entry's time is converted, and only the entries asked for are
// decoded (deflate by zlib, bzip2 by libbz2, LZMA by liblzma). So a listing of many jars (the mods
// list reads the metadata and the icon of every one) costs little more than their directories.
// ZIP64 archives, data descriptors, data before the archive (a launcher stub) and directories of
// more entries than a 16-bit count can say (read to their end, as Java reads a jar) are read.
// (The program's own archives are written by util/zip_files.hpp.)
//
// Everything in an archive is untrusted: every offset and length is checked against the file, an
// entry is decoded only up to its declared length (and within the caller's limit, for one read
// into memory), an LZMA entry only with a dictionary of at most 64 MiB, and its CRC-32 is checked
// before its bytes are kept. Entries that are encrypted or packed by a method other than store,
// deflate, bzip2 or LZMA cannot be read. Failures are told in the player's words ("不是 zip 压缩包",
// "压缩包已损坏或不完整", "压缩包中的数据已损坏", "不支持这种压缩方式", "压缩包已加密，无法读取",
// "条目解压所需内存过多"), what exactly was wrong in the error's detail.
//
// A reader only reads (positioned reads of its file): one may serve several threads at once.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quarn {

struct ZipEntry {
    std::string_view name;  // as stored ("/" between parts; folders end with "/"): a view into the
                            // directory the reader holds
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;  // uncompressed length, as the directory declares it
    std::uint64_t local_offset = 0;
    std::uint32_t crc = 0;
    std::uint32_t attributes = 0;  // the external attributes
    std::uint16_t system = 0;      // the system that made the entry (0 MS-DOS, 3 Unix, …)
    std::uint16_t method = 0;      // 0 stored, 8 deflated, 12 bzip2, 14 LZMA
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0, dos_date = 0;  // as stored, never converted

    bool is_dir() const { return !name.empty() && name.back() == '/'; }
    // A symbolic link: made on Unix with the link's file type in its attributes.
    bool is_symlink() const { return system == 3 && ((attributes >> 16) & 0170000) == 0120000; }
};

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

class ZipReader {
public:
    // Reads the directory of the archive at `archive`, a regular file (`open_regular`), which
    // stays open until the reader goes. Fails on anything that is not a whole, consistent archive:
    // "无法打开压缩包 {path}: {reason}".
    static Result<ZipReader> open(const std::filesystem::path& archive);
    // The same for an archive the caller has just seen to be a regular file of `size` bytes (a
    // listing's one look at it), without asking the file system about it again. A file changed
    // since reads as a damaged archive, or fails to be read: every read stays within `size`
    // bytes, and one from a FIFO or a folder put in its place fails (the name is opened again,
    // following a link: for the player's own folders, such as the mods list).
    static Result<ZipReader> open(const std::filesystem::path& archive, std::uint64_t size);
    // The same over bytes held in memory (a downloaded body).
    static Result<ZipReader> open_bytes(std::string bytes);

    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&& other) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    std::size_t count() const { return count_; }
    // Every entry in the directory's order, decoded afresh on each call: a pass over the whole
    // directory and a vector as long as it, which the few names a caller wants never need.
    std::vector<ZipEntry> entries() const;
    // The first entry of exactly this name (case-sensitive); a pass over the directory up to it.
    std::optional<ZipEntry> find(std::string_view name) const;

    // The whole content of an entry; refused when its declared length is over `max_bytes`, or
    // when it is damaged, encrypted or packed by another method:
    // "读取压缩包条目失败 {name} ({archive}): {reason}".
    Result<std::string> read(const ZipEntry& entry, std::uint64_t max_bytes = kNoLimit) const;
    // Nothing when the entry is missing; an error when it cannot be read.
    Result<std::optional<std::string>> read(std::string_view name, std::uint64_t max_bytes = kNoLimit) const;

    // Streams an entry into `target`, written whole (temporary name, then rename) and only once
    // all of its declared bytes came out with the right CRC: a damaged entry leaves `target` as it
    // was. Never more than the declared length is written, whatever the data holds. An archive is
    // unpacked through `unpack_archive` (util/unpack.hpp), which bounds what it may write first.
    Result<void> extract_to(const ZipEntry& entry, const std::filesystem::path& target) const;

    const std::string& display_name() const { return display_; }

private:
    ZipReader() = default;
    Result<void> load();
    bool read_at(std::uint64_t offset, std::size_t length, char* out) const;
    Error error(std::string_view why, std::string detail) const;
    Error entry_error(const ZipEntry& entry, std::string_view why, std::string detail = {}) const;
    // Checks the entry and gives where its data begins.
    Result<std::uint64_t> data_of(const ZipEntry& entry) const;
    // Puts the entry's bytes through `window` (`room` bytes), handing each filled piece to
    // `sink`; checks the length and the CRC.
    template <class Sink>
    Result<void> produce(const ZipEntry& entry, char* window, std::size_t room, Sink&& sink) const;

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
