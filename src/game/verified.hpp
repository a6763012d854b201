#pragma once
// A record of files whose SHA-1 has been checked, each with the file system's stamp of it at
// that moment (size, write and change times, identity). A file whose stamp is still the same
// need not be read and hashed again; any write, or a replacement, changes the stamp, so such a
// file is always hashed again.
//
// The record is kept as a small text file written whole. A record that cannot be read, is
// damaged, or belongs to another owner is ignored as a whole; an entry only ever vouches for a
// file together with the file's current stamp and the SHA-1 the caller expects.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_stamp.hpp"
#include "util/checked_files.hpp"
#include "util/error.hpp"

namespace quarn {

class VerifiedFiles final : public CheckedFiles {
public:
    // An empty record of files under `base`, owned by `owner` (for example a version id).
    VerifiedFiles(std::filesystem::path base, std::string owner);

    VerifiedFiles(const VerifiedFiles&) = delete;
    VerifiedFiles& operator=(const VerifiedFiles&) = delete;

    // Takes in the record kept in `file`, unless it is missing, unreadable, damaged or written for
    // another owner: then the record stays empty. Returns whether it was taken in. Called once,
    // before the record is shared between threads; everything else may be called from any thread.
    bool load(const std::filesystem::path& file);

    // True when `path` was verified to have the SHA-1 `sha1` (any letter case) and its stamp is
    // still `now`. An entry that vouches is kept for the next `save`.
    bool vouches(const std::filesystem::path& path, std::string_view sha1, const platform::FileStamp& now) override;

    // Records that `path`, with the stamp `stamp`, has the SHA-1 `sha1`. Paths outside the base
    // are not recorded.
    void add(const std::filesystem::path& path, std::string_view sha1, const platform::FileStamp& stamp) override;

    // Writes the entries vouched for or added since loading to `file` (temporary name, then
    // rename); entries not seen again are dropped. Nothing is written when that would not
    // change the record.
    Result<void> save(const std::filesystem::path& file) const;

    std::size_t size() const;

private:
    struct Entry {
        std::array<char, 40> sha1{};  // lower case
        platform::FileStamp stamp;
        bool operator==(const Entry&) const = default;
    };
    struct Loaded {
        explicit Loaded(Entry e) : entry(std::move(e)) {}
        Entry entry;
        mutable std::atomic<bool> kept{false};  // vouched for since loading
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // The path's text relative to the base; none for a path outside it or one that a line of the
    // record cannot hold.
    std::optional<std::string_view> key(const std::filesystem::path& path) const;

    std::filesystem::path base_;
    std::string owner_;
    std::unordered_map<std::string, Loaded, TextHash, std::equal_to<>> loaded_;  // fixed after `load`
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> added_;
};

}  // namespace quarn
