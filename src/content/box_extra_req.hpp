#pragma once
// The toolbox command's argument, the mod update records it passes back and forth, and its answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace quarn::content {

struct ModUpdateInfo {
    std::string old_file;
    std::string mod_name;
    std::string old_version;
    std::string new_version;
    std::string new_file;
    std::string download_url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};
QUARN_RECORD(ModUpdateInfo, old_file, mod_name, old_version, new_version, new_file, download_url, sha1, size)

struct BoxExtraReq {
    std::string action;
    std::string root;
    std::optional<std::string> id;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::vector<ModUpdateInfo>> updates;
    std::optional<std::string> file_path;
};
QUARN_RECORD(BoxExtraReq, action, root, id, game_version, loader, updates, file_path)

// Answers of the toolbox actions.
struct UpdatedMods {
    std::uint64_t updated = 0;
};
QUARN_RECORD(UpdatedMods, updated)

struct WallpaperData {
    std::optional<std::string> data_uri;  // none: no usable wallpaper stored
};
QUARN_RECORD(WallpaperData, data_uri)

struct WallpaperCleared {
    bool cleared = true;
};
QUARN_RECORD(WallpaperCleared, cleared)

}  // namespace quarn::content
