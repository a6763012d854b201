// Bodies that are not built yet answer honestly that they are missing.
#include "content/commands.hpp"
#include "util/pending.hpp"

namespace quarn::content {

Result<std::vector<ModUpdateInfo>> check_mod_updates(BoxExtraReq) { return not_implemented("box_extra"); }
Result<UpdatedMods> apply_mod_updates(Job&, BoxExtraReq) { return not_implemented("box_extra"); }
Result<json> repair_mods(Job&, BoxExtraReq) { return not_implemented("box_extra"); }

}  // namespace quarn::content
