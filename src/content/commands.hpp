#pragma once
// Command bodies of instance content: files, worlds, screenshots, packs, drops, crashes,
// the toolbox and the pickers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/box_extra_req.hpp"
#include "util/actions.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::content {

using Paths = std::vector<std::string>;
using PathKindPairs = std::vector<std::pair<std::string, std::string>>;

Result<json> list_files(std::string root, std::string id, std::string kind);
Result<std::string> toggle_mod(std::string root, std::string id, std::string file_name);
Result<void> delete_file(std::string root, std::string id, std::string kind, std::string file_name);
Result<void> open_folder(std::string root, Paths parts);
Result<void> open_instance_dir(std::string root, std::string id, std::optional<std::string> sub);
Result<std::string> export_pack(std::string root, std::string id);
Result<std::string> import_pack(Job& job, std::string root, std::string pack_path,
                                std::optional<std::string> custom_name, std::string source);
Result<json> list_screenshots(std::string root, std::string id);
Result<void> delete_screenshot(std::string root, std::string id, std::string file_name);
Result<std::string> backup_save(std::string root, std::string id, std::string save_name);
Result<Paths> pick_files(std::string title, std::string filter, bool multi);
Result<std::optional<std::string>> pick_folder(std::string title);
Result<std::uint64_t> import_local_files(std::string root, std::string id, std::string kind, Paths paths);
Result<json> inspect_drop(Paths paths);
Result<std::string> apply_drop_assets(std::string root, std::string id, PathKindPairs items);
Result<Paths> import_world_zips(std::string root, std::string id, Paths paths);
Result<std::string> import_world_folder(std::string root, std::string id, std::string folder_path);
Result<std::string> copy_world_to_instance(std::string root, std::string from_id, std::string to_id,
                                           std::string save_name);
Result<std::string> rename_save(std::string root, std::string id, std::string old_name, std::string new_name);
Result<std::uint64_t> import_datapacks(std::string root, std::string id, std::string save_name, Paths paths);
Result<json> analyze_crash(std::string root, std::string id);
Result<json> box_extra(Job& job, BoxExtraReq req);

// The toolbox actions, each on the whole request (fields it does not use are not read). Any
// other action fails with "未知操作".
Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq req);
Result<UpdatedMods> apply_mod_updates(Job& job, BoxExtraReq req);
Result<json> repair_mods(Job& job, BoxExtraReq req);
Result<WallpaperData> set_wallpaper(BoxExtraReq req);
Result<WallpaperData> get_wallpaper(BoxExtraReq req);
Result<WallpaperCleared> clear_wallpaper(BoxExtraReq req);
const ActionTable<BoxExtraReq, Job>& box_actions();

}  // namespace quarn::content
