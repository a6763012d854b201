#pragma once
// What the mods list and the mod update check learned about each jar of a game directory,
// kept in one file beside its "mods" folder so that an unchanged jar is neither opened nor
// hashed again. A jar is known by its identity (device and inode, so a jar switched on or off
// by a rename stays known) and trusted only while its size and write time are what they were.
//
// The file is written whole (temporary name, then rename); one that is missing, damaged or of
// another format is ignored as a whole. Lookups and stores may come from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_stamp.hpp"
#include "util/error.hpp"

namespace quarn::content {

struct CachedMod {
    bool has_meta = false;  // name, version, description and icon were read
    std::string name;       // the metadata's name, empty when it has none
    std::string version;
    std::string description;
    std::optional<std::string> icon;  // a PNG data URL, at most the size the list shows
    std::string sha1;                 // 40 lower-case hex digits; empty when not hashed yet
};

class ModCache {
public:
    // The cache of the game directory whose "mods" folder is `mods`; loaded at once.
    explicit ModCache(const std::filesystem::path& mods);

    // What is known of the file with this stamp, when its size and write time still match.
    std::optional<CachedMod> find(const platform::FileStamp& stamp) const;
    // As `find`, but the texts and icon move out of the cache (no copy of every icon); `save`
    // then needs them handed back with `give_back` when `needs_save`.
    // `Take::with_meta` takes only a record whose metadata was read, and leaves one without.
    enum class Take { any, with_meta };
    std::optional<CachedMod> take(const platform::FileStamp& stamp, Take which = Take::any);
    void give_back(const platform::FileStamp& stamp, CachedMod mod);
    // Records what is known of the file with this stamp (replacing what was known).
    void store(const platform::FileStamp& stamp, CachedMod mod);
    // Whether `save` would write: something was stored, or a loaded file was not seen again.
    bool needs_save() const;

    // Writes the files found or stored since loading (the others are gone or changed) when
    // that changes the file. Best effort: a cache that cannot be written is only slower.
    void save() const;

    // The file's name beside a game directory's "mods" folder.
    static constexpr const char* kFileName = ".quarn-mods-cache";

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Item {
        Item(const platform::FileStamp& s, CachedMod m, bool u) : stamp(s), mod(std::move(m)), used(u) {}
        platform::FileStamp stamp;
        CachedMod mod;
        mutable std::atomic<bool> used;  // found or stored since loading
        bool lent = false;               // taken: its texts are with the caller
    };
    bool load();

    std::filesystem::path file_;
    mutable std::shared_mutex mutex_;  // lookups share it; stores take it alone
    std::map<Key, Item> items_;
    bool changed_ = false;
    std::size_t loaded_ = 0;
};

}  // namespace quarn::content
