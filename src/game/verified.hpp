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
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.hpp"
#include "util/checked_files.hpp"
#include "util/error.hpp"

namespace quarn {

class VerifiedFiles final : public CheckedFiles {
public:
    // An empty record of files under `base`, owned by `owner` (for example a version id).
    VerifiedFiles(std::filesystem::path base, std::string owner);
    ~VerifiedFiles();

    VerifiedFiles(const VerifiedFiles&) = delete;
    VerifiedFiles& operator=(const VerifiedFiles&) = delete;

    // Takes in the record kept in `file`, unless it is missing, unreadable, damaged or written for
    // another owner: then the record stays empty. Returns whether it was taken in. Called once,
    // before the record is shared between threads; everything else may be called from any thread.
    bool load(const std::filesystem::path& file);

    // True when the file whose path's text is `path` was verified to have the SHA-1 `sha1` (any
    // letter case) and its stamp is still `now`. An entry that vouches is kept for the next `save`.
    bool vouches(std::string_view path, std::string_view sha1, const platform::FileStamp& now) override;

    // Records that the file at `path`, with the stamp `stamp`, has the SHA-1 `sha1`. Paths outside
    // the base are not recorded.
    void add(std::string_view path, std::string_view sha1, const platform::FileStamp& stamp) override;

    // Writes the entries vouched for or added since loading to `file` (temporary name, then
    // rename); entries not seen again are dropped. Nothing is written when that would not
    // change the record. What writers of it that were killed left behind goes first.
    Result<void> save(const std::filesystem::path& file) const;

    std::size_t size() const;

private:
    using Sha1 = std::array<unsigned char, 20>;
    struct Entry {
        Sha1 sha1{};
        platform::FileStamp stamp;
    };
    // What a line says, as a 128-bit digest of its path, SHA-1 and stamp: a version with tens of
    // thousands of assets is read before every launch, and a line is only ever asked whether it
    // says exactly that of a file. The lines themselves are read again from the record loaded
    // when a record that changed is written.
    struct Said {
        std::uint64_t a = 0, b = 0;  // both zero: none
        bool operator==(const Said&) const = default;
    };
    // The path's text relative to the base; none for a path outside it or one that a line of the
    // record cannot hold.
    std::optional<std::string_view> key(std::string_view path) const;
    static Said said(std::string_view key, const Sha1& sha1, const platform::FileStamp& stamp);
    // The slot of the table that holds `s`, or none.
    std::optional<std::size_t> slot_of(const Said& s) const;
    // An entry added: its path's folder (with its last "/", kept once for all its files), its name
    // (none when the name is the SHA-1's hex digits, as an asset object's is; else a piece of
    // `names_`), and what it says of the file. A record of tens of thousands of files is held so
    // while it fills.
    struct Added {
        Sha1 sha1{};
        std::uint32_t folder = 0;
        platform::FileStamp stamp;
        std::uint32_t name_at = 0, name_size = 0;
        static constexpr std::uint32_t kNamedByDigest = ~std::uint32_t{0};  // as `name_size`
    };
    // The path of an entry added, made in `out`.
    void path_of(const Added& a, std::string& out) const;
    // The entries added, each path once (its last entry), in the order of their paths.
    std::vector<std::uint32_t> added_in_order() const;
    // Whether `path` is among `order` (what `added_in_order` answered).
    bool added_has(const std::vector<std::uint32_t>& order, std::string_view path) const;
    // The loaded lines vouched for, each once, in the order of their paths (read again from the
    // record loaded, whose text `text` then holds), but for those of a path among `order`.
    std::vector<std::pair<std::string_view, Entry>> lines_kept(const std::vector<std::uint32_t>& order, std::string& text) const;

    std::filesystem::path base_;
    std::string owner_;
    // Fixed after `load`: the record as loaded (open until the end) and a table of open addressing
    // of its lines, at least twice as large as they are many, with a mark of each line vouched for.
    int record_ = -1;
    std::vector<Said> table_;
    mutable std::vector<std::uint8_t> kept_;  // set through atomic references
    mutable std::mutex mutex_;
    std::deque<Added> added_;  // in the order they came
    std::map<std::string, std::uint32_t, std::less<>> folder_ids_;
    std::vector<const std::string*> folders_;  // by id, in `folder_ids_`
    std::string names_;
};

}  // namespace quarn
