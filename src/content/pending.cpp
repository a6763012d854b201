// Bodies that are not built yet answer honestly that they are missing.
#include "content/commands.hpp"
#include "util/pending.hpp"

namespace quarn::content {

Result<json> list_files(FsText, FsText, std::string) { return not_implemented("list_files"); }
Result<std::string> toggle_mod(FsText, FsText, FsText) { return not_implemented("toggle_mod"); }
Result<void> delete_file(FsText, FsText, std::string, FsText) { return not_implemented("delete_file"); }
Result<void> open_folder(FsText, PathArgs) { return not_implemented("open_folder"); }
Result<void> open_instance_dir(FsText, FsText, std::optional<FsText>) { return not_implemented("open_instance_dir"); }
Result<json> list_screenshots(FsText, FsText) { return not_implemented("list_screenshots"); }
Result<void> delete_screenshot(FsText, FsText, FsText) { return not_implemented("delete_screenshot"); }
Result<Paths> pick_files(std::string, std::string, bool) { return not_implemented("pick_files"); }
Result<std::optional<std::string>> pick_folder(std::string) { return not_implemented("pick_folder"); }
Result<std::uint64_t> import_local_files(FsText, FsText, std::string, PathArgs) { return not_implemented("import_local_files"); }
Result<json> analyze_crash(FsText, FsText) { return not_implemented("analyze_crash"); }
Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq) { return not_implemented("box_extra"); }
Result<UpdatedMods> apply_mod_updates(Job&, BoxExtraReq) { return not_implemented("box_extra"); }
Result<json> repair_mods(Job&, BoxExtraReq) { return not_implemented("box_extra"); }
Result<WallpaperData> set_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }
Result<WallpaperData> get_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }
Result<WallpaperCleared> clear_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }

}  // namespace quarn::content
