// Bodies that are not built yet answer honestly that they are missing.
#include "content/commands.hpp"
#include "util/pending.hpp"

namespace quarn::content {

// Each body passes its own function name to not_implemented, so the failure names the missing
// command. The parameters stay unnamed because nothing reads them.
Result<std::string> export_pack(FsText, FsText) { return not_implemented("export_pack"); }
// The Job is taken but never touched; the call fails before anything is read or written.
Result<std::string> import_pack(Job&, FsText, FsText, std::optional<FsText>, std::string) { return not_implemented("import_pack"); }
Result<std::string> backup_save(FsText, FsText, FsText) { return not_implemented("backup_save"); }
// The same not_implemented call also fills Result<json>, Result<Paths> and Result<std::uint64_t>,
// so its failure converts to each of these result types.
Result<json> inspect_drop(PathArgs) { return not_implemented("inspect_drop"); }
Result<std::string> apply_drop_assets(FsText, FsText, PathKindArgs) { return not_implemented("apply_drop_assets"); }
Result<Paths> import_world_zips(FsText, FsText, PathArgs) { return not_implemented("import_world_zips"); }
Result<std::string> import_world_folder(FsText, FsText, FsText) { return not_implemented("import_world_folder"); }
Result<std::string> copy_world_to_instance(FsText, FsText, FsText, FsText) { return not_implemented("copy_world_to_instance"); }
Result<std::string> rename_save(FsText, FsText, FsText, FsText) { return not_implemented("rename_save"); }
Result<std::uint64_t> import_datapacks(FsText, FsText, FsText, PathArgs) { return not_implemented("import_datapacks"); }

}  // namespace quarn::content
