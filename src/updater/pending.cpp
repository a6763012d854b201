// Bodies that are not built yet answer honestly that they are missing.
#include "updater/commands.hpp"
#include "util/pending.hpp"

namespace quarn::updater {

Result<json> update_info(UpdaterReq) { return not_implemented("updater_ctl"); }
Result<json> check_update(UpdaterReq) { return not_implemented("updater_ctl"); }
Result<json> install_update(App&, UpdaterReq) { return not_implemented("updater_ctl"); }

}  // namespace quarn::updater
