// The toolbox's mod actions: the update check, the upgrade and the repair of missing
// dependencies, each in the instance's game directory under the isolation rule "auto".
#include "catalog/repair.hpp"
#include "content/commands.hpp"
#include "content/files.hpp"
#include "content/mod_updates.hpp"
#include "game/mods.hpp"
#include "install/instance_handle.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// The instance's "mods" folder, checked like every content folder (`InstanceHandle::game_folder`),
// for what only reads it: a root on a read-only disk is read all the same.
Result<fs::path> mods_folder(const BoxExtraReq& req) {
    const auto inst = QUARN_TRY(open_content_instance(req.root, req.id.value_or(""), install::RootUse::read));
    return inst.game_folder("mods");
}

// The instance's "mods" folder for downloads that take a while (the upgrade, the repair): the
// instance is held in use as long as this lives, so it is not deleted or renamed under them, in
// this process or another (and one being deleted or renamed is not written into).
struct HeldMods {
    install::UsedInstance used;
    fs::path folder;
};
Result<HeldMods> held_mods_folder(const BoxExtraReq& req) {
    const install::GameRoot root = QUARN_TRY(install::open_root(req.root, install::RootUse::game));
    auto used = QUARN_TRY(install::open_instance_in_use(root, req.id.value_or(""), "auto"));
    fs::path folder = QUARN_TRY(used.instance.game_folder("mods"));
    return HeldMods{std::move(used), std::move(folder)};
}

// The game root's own "mods" folder, checked the same way.
Result<fs::path> root_mods_folder(const BoxExtraReq& req) {
    const install::GameRoot root = QUARN_TRY(install::open_root(req.root, install::RootUse::read));
    return root.folder("mods");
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
    // Without an instance the check looks at the game root's own "mods".
    const fs::path mods = QUARN_TRY(req.id.value_or("").empty() ? root_mods_folder(req) : mods_folder(req));
    return check_updates_in(mods, req.game_version.value_or(""), req.loader.value_or(""), &display_name);
}

Result<UpdatedMods> apply_mod_updates(Job& job, BoxExtraReq req) {
    const auto mods = QUARN_TRY(held_mods_folder(req));
    const std::uint64_t n =
        QUARN_TRY(apply_updates_in(job, mods.folder, req.updates.value_or(std::vector<ModUpdateInfo>{})));
    return UpdatedMods{n};
}

Result<catalog::RepairResult> repair_mods(Job& job, BoxExtraReq req) {
    const auto mods = QUARN_TRY(held_mods_folder(req));
    return catalog::repair_mods(job, mods.folder.parent_path(), req.game_version.value_or(""), req.loader.value_or(""));
}

}  // namespace quarn::content
