// The toolbox's mod actions: the update check, the upgrade and the repair of missing
// dependencies, each in the instance's game directory under the isolation rule "auto".
#include "catalog/repair.hpp"
#include "content/commands.hpp"
#include "content/files.hpp"
#include "content/mod_updates.hpp"
#include "util/mods.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// The instance's "mods" folder, checked like every content folder (`InstanceHandle::game_folder`).
Result<fs::path> mods_folder(const BoxExtraReq& req) {
    const auto inst = QUARN_TRY(open_content_instance(req.root, req.id.value_or("")));
    return inst.game_folder("mods");
}

// The name the mods list shows for a jar (its metadata's), or empty.
std::string display_name(const fs::path& jar) {
    auto zip = ZipReader::open(jar);
    if (!zip) return {};
    auto meta = read_mod_display(*zip);
    return meta ? meta->name : std::string();
}

}  // namespace

Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq req) {
    const fs::path mods = QUARN_TRY(mods_folder(req));
    return check_updates_in(mods, req.game_version.value_or(""), req.loader.value_or(""), &display_name);
}

Result<UpdatedMods> apply_mod_updates(Job& job, BoxExtraReq req) {
    const fs::path mods = QUARN_TRY(mods_folder(req));
    const std::uint64_t n = QUARN_TRY(apply_updates_in(job, mods, req.updates.value_or(std::vector<ModUpdateInfo>{})));
    return UpdatedMods{n};
}

Result<json> repair_mods(Job& job, BoxExtraReq req) {
    const fs::path mods = QUARN_TRY(mods_folder(req));
    auto result =
        QUARN_TRY(catalog::repair_mods(job, mods.parent_path(), req.game_version.value_or(""), req.loader.value_or("")));
    return json(result);
}

}  // namespace quarn::content
