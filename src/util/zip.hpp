#pragma once
// ZIP archives over libzip: a reader (entries with their sizes, one entry by name or index,
// streamed extraction through the safe join) and a writer (entries stored or deflated; the
// archive appears at its path only when it is finished). Neither object may be used from two
// threads at once.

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

enum class ZipMethod { store, deflate };

// An archive is written under a hidden name of the program's own (".quarn-zip-<12 hex
// digits>.zip", to which libzip adds its ".XXXXXX" while it writes) and renamed into place when
// it is finished; a writer killed meanwhile leaves such a file behind. Every writer holds this
// lock on the folder it writes into (a shared flock on the folder itself, so nothing is added to
// the player's folders) from its start to its end, and whoever finds no writer holding it first
// removes such leftovers: they can only be those of writers that are gone. Only names of that
// form are ever removed: the player's own files ("x.zip.backup", "old.zip.orig1") stay whatever
// they hold. Anyone who may read the folder can lock it, so a lock held elsewhere is waited for
// `kFolderLockWait` at most.
class ZipFolderLock {
public:
    static constexpr std::chrono::milliseconds kFolderLockWait{3000};

    ZipFolderLock() = default;
    // A folder that cannot be opened (or locked at all) is not swept. Fails when the lock stays
    // held elsewhere: "文件夹 {folder} 正被其他程序锁定，请稍后再试" (kind `refused`).
    static Result<ZipFolderLock> take(const std::filesystem::path& folder);
    ZipFolderLock(ZipFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ZipFolderLock& operator=(ZipFolderLock&& other) noexcept;
    ZipFolderLock(const ZipFolderLock&) = delete;
    ~ZipFolderLock();

private:
    explicit ZipFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// True for a name an unfinished archive of this program has (see above).
bool is_zip_work_name(std::string_view name);

class ZipWriter {
public:
    // Nothing is written at `target` until `finish`; an unfinished writer leaves it untouched.
    // The leftovers of writers of the same folder that were killed go first (`ZipFolderLock`).
    static Result<ZipWriter> create(const std::filesystem::path& target);


    Result<void> add(std::string_view name, std::string bytes, ZipMethod method = ZipMethod::deflate);
    // The file is read when the archive is finished.
    Result<void> add_file(std::string_view name, const std::filesystem::path& source,
                          ZipMethod method = ZipMethod::deflate);
    Result<void> add_dir(std::string_view name);
    Result<void> finish();

    // Entries added from now on carry this modification time instead of the time of their
    // writing (or of their source file), so the same entries always make the same bytes.
    void set_entry_time(std::time_t t) { entry_time_ = t; }

private:
    ZipWriter() = default;
    Result<void> add_source(std::string_view name, zip_source* src, ZipMethod method);
    Result<void> stamp(std::int64_t index, const std::string& key);

    detail::ZipHandle za_;
    std::filesystem::path target_;
    std::filesystem::path work_;  // where libzip writes it, renamed to `target_` when whole
    std::deque<std::string> buffers_;  // libzip reads added bytes only when the archive is closed
    std::optional<std::time_t> entry_time_;
    ZipFolderLock writing_;  // held until the archive is in place
};

}  // namespace quarn
