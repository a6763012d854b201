// The toolbox's mod actions: the update check, the upgrade and the repair of missing
// dependencies, each in the instance's game directory under the isolation rule "auto".
#include "catalog/repair.hpp"
#include "content/commands.hpp"
#include "content/mod_updates.hpp"
#include "install/instances.hpp"
#include "util/game_dir.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

Result<fs::path> instance_game_dir(const BoxExtraReq& req) {
    const std::string id = req.id.value_or("");
    QUARN_TRY(install::validate_instance_name(id));
    return resolve_game_dir(req.root, id, "auto");
}

std::string no_name(const fs::path&) { return {}; }

}  // namespace

Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq req) {
    const fs::path game_dir = QUARN_TRY(instance_game_dir(req));
    return check_updates_in(game_dir / "mods", req.game_version.value_or(""), req.loader.value_or(""), &no_name);
}

Result<UpdatedMods> apply_mod_updates(Job& job, BoxExtraReq req) {
    const fs::path game_dir = QUARN_TRY(instance_game_dir(req));
    const std::uint64_t n = QUARN_TRY(apply_updates_in(job, game_dir / "mods", req.updates.value_or(std::vector<ModUpdateInfo>{})));
    return UpdatedMods{n};
}

Result<json> repair_mods(Job& job, BoxExtraReq req) {
    const fs::path game_dir = QUARN_TRY(instance_game_dir(req));
    auto result = QUARN_TRY(catalog::repair_mods(job, game_dir, req.game_version.value_or(""), req.loader.value_or("")));
    return json(result);
}

}  // namespace quarn::content
