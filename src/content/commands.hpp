#pragma once
// Command bodies of instance content: files, worlds, screenshots, packs, drops, crashes,
// the toolbox and the pickers.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/repair.hpp"
#include "content/box_extra_req.hpp"
#include "content/crash.hpp"
#include "content/files.hpp"
#include "content/screenshots.hpp"
#include "util/actions.hpp"
#include "util/download_source.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::content {

using Paths = std::vector<std::string>;
// Paths and names from the page: no control characters (see FsText).
using PathArgs = std::vector<FsText>;
using PathKindArgs = std::vector<std::pair<FsText, std::string>>;

Result<std::vector<FileEntry>> list_files(App& app, FsText root, FsText id, std::string kind);
Result<std::string> toggle_mod(FsText root, FsText id, FsText file_name);
Result<void> delete_file(FsText root, FsText id, std::string kind, FsText file_name);
Result<void> open_folder(FsText root, PathArgs parts);
Result<void> open_instance_dir(FsText root, FsText id, std::optional<FsText> sub);
Result<std::string> export_pack(FsText root, FsText id);
Result<std::string> import_pack(Job& job, FsText root, TrimmedFsText pack_path,
                                std::optional<FsText> custom_name, DownloadSource source);
Result<std::vector<ScreenshotItem>> list_screenshots(FsText root, FsText id);
Result<void> delete_screenshot(FsText root, FsText id, FsText file_name);
Result<std::string> backup_save(FsText root, FsText id, FsText save_name);
Result<Paths> pick_files(std::string title, std::string filter, bool multi);
Result<std::optional<std::string>> pick_folder(std::string title);
Result<std::uint64_t> import_local_files(FsText root, FsText id, std::string kind, PathArgs paths);
// What a drop holds: the first modpack among the paths, else every path that is content.
struct DroppedAsset {
    std::string path;
    std::string file_name;
    std::string kind;  // "mods", "resourcepacks", "shaderpacks" or "world"
};
QUARN_RECORD(DroppedAsset, path, file_name, kind)

struct DropModpack {
    std::string mode = "modpack";
    std::string path;
    std::string suggested_name;
    std::string format;        // the pack format's display text
    std::string game_version;  // may be empty
    std::string loader;        // display text
};
QUARN_RECORD(DropModpack, mode, path, suggested_name, format, game_version, loader)

struct DropAssets {
    std::string mode = "assets";
    std::vector<DroppedAsset> items;
};
QUARN_RECORD(DropAssets, mode, items)

using DropPlan = std::variant<DropModpack, DropAssets>;
Result<DropPlan> inspect_drop(PathArgs paths);
Result<std::string> apply_drop_assets(FsText root, FsText id, PathKindArgs items);
Result<Paths> import_world_zips(FsText root, FsText id, PathArgs paths);
Result<std::string> import_world_folder(FsText root, FsText id, TrimmedFsText folder_path);
Result<std::string> copy_world_to_instance(FsText root, FsText from_id, FsText to_id,
                                           FsText save_name);
Result<std::string> rename_save(FsText root, FsText id, FsText old_name, TrimmedFsText new_name);
Result<std::uint64_t> import_datapacks(FsText root, FsText id, FsText save_name, PathArgs paths);
Result<CrashReport> analyze_crash(FsText root, FsText id);
// Each action answers its own record; `box_actions` holds them by row.
Result<json> box_extra(Job& job, BoxExtraReq req);

// The toolbox actions, each on the whole request (fields it does not use are not read). Any
// other action fails with "未知操作".
Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq req);
Result<UpdatedMods> apply_mod_updates(Job& job, BoxExtraReq req);
Result<catalog::RepairResult> repair_mods(Job& job, BoxExtraReq req);
Result<WallpaperData> set_wallpaper(BoxExtraReq req);
Result<WallpaperData> get_wallpaper(BoxExtraReq req);
Result<WallpaperCleared> clear_wallpaper(BoxExtraReq req);
const ActionTable<BoxExtraReq, Job>& box_actions();

}  // namespace quarn::content
