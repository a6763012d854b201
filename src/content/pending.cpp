// Bodies that are not built yet answer honestly that they are missing.
#include "content/commands.hpp"
#include "util/pending.hpp"

namespace quarn::content {

Result<json> list_files(std::string, std::string, std::string) { return not_implemented("list_files"); }
Result<std::string> toggle_mod(std::string, std::string, std::string) { return not_implemented("toggle_mod"); }
Result<void> delete_file(std::string, std::string, std::string, std::string) { return not_implemented("delete_file"); }
Result<void> open_folder(std::string, Paths) { return not_implemented("open_folder"); }
Result<void> open_instance_dir(std::string, std::string, std::optional<std::string>) { return not_implemented("open_instance_dir"); }
Result<std::string> export_pack(std::string, std::string) { return not_implemented("export_pack"); }
Result<std::string> import_pack(Job&, std::string, std::string, std::optional<std::string>, std::string) { return not_implemented("import_pack"); }
Result<json> list_screenshots(std::string, std::string) { return not_implemented("list_screenshots"); }
Result<void> delete_screenshot(std::string, std::string, std::string) { return not_implemented("delete_screenshot"); }
Result<std::string> backup_save(std::string, std::string, std::string) { return not_implemented("backup_save"); }
Result<Paths> pick_files(std::string, std::string, bool) { return not_implemented("pick_files"); }
Result<std::optional<std::string>> pick_folder(std::string) { return not_implemented("pick_folder"); }
Result<std::uint64_t> import_local_files(std::string, std::string, std::string, Paths) { return not_implemented("import_local_files"); }
Result<json> inspect_drop(Paths) { return not_implemented("inspect_drop"); }
Result<std::string> apply_drop_assets(std::string, std::string, PathKindPairs) { return not_implemented("apply_drop_assets"); }
Result<Paths> import_world_zips(std::string, std::string, Paths) { return not_implemented("import_world_zips"); }
Result<std::string> import_world_folder(std::string, std::string, std::string) { return not_implemented("import_world_folder"); }
Result<std::string> copy_world_to_instance(std::string, std::string, std::string, std::string) { return not_implemented("copy_world_to_instance"); }
Result<std::string> rename_save(std::string, std::string, std::string, std::string) { return not_implemented("rename_save"); }
Result<std::uint64_t> import_datapacks(std::string, std::string, std::string, Paths) { return not_implemented("import_datapacks"); }
Result<json> analyze_crash(std::string, std::string) { return not_implemented("analyze_crash"); }
Result<WallpaperData> set_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }
Result<WallpaperData> get_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }
Result<WallpaperCleared> clear_wallpaper(BoxExtraReq) { return not_implemented("box_extra"); }

}  // namespace quarn::content
