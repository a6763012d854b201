#pragma once
// The mod update check and upgrade of an instance's "mods" folder.
//
// The check hashes every jar (streamed, several at once) and asks Modrinth in one batch which
// version each file belongs to and which is the newest for the game version and loader: on the
// mod mirror first, then on Modrinth's own API. A check that reached neither is an error, never
// an empty "everything is up to date". The upgrade fetches each chosen file whole (checked by the
// SHA-1 and size the check found) before it removes the old one; a disabled mod stays disabled.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/box_extra_req.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::content {

struct ScannedMod {
    std::string file_name;  // the name on disk
    std::string mod_name;   // from the jar's metadata, else the file name
    std::string sha1;       // 40 lower-case hex digits
};

// What the list shows as a jar's name; empty when it has none.
using ModNameReader = std::function<std::string(const std::filesystem::path& jar)>;

// The files of `mods` whose names end ".jar" or ".jar.disabled" (letter case counts), in
// listing order; what is not a readable regular file is left out. Hashed on up to `workers`
// threads, each file streamed through the digest.
std::vector<ScannedMod> scan_mods_for_update(const std::filesystem::path& mods, const ModNameReader& name_of,
                                             unsigned workers = 0);

// The record offered for one scanned jar, given the replies of the current-version and the
// newest-version lookups (objects keyed by SHA-1); nothing when it has no newer file.
std::optional<ModUpdateInfo> match_update(const ScannedMod& mod, const json& current, const json& newest);

// The check over a mods folder. Fails when no base answered the newest-version lookup:
// "无法向 Modrinth 查询模组更新：{the last failure}".
Result<std::vector<ModUpdateInfo>> check_updates_in(const std::filesystem::path& mods, std::string_view game_version,
                                                    std::string_view loader, const ModNameReader& name_of);

// The upgrade into a mods folder: the number of mods replaced. Stops at the first refused name
// ("非法文件名") or failed download (its message); what was replaced before stays replaced.
Result<std::uint64_t> apply_updates_in(Job& job, const std::filesystem::path& mods,
                                       const std::vector<ModUpdateInfo>& updates);

}  // namespace quarn::content
