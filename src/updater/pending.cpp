// Bodies that are not built yet answer honestly that they are missing.
#include "updater/commands.hpp"
#include "util/pending.hpp"

namespace quarn::updater {

Result<json> updater_ctl(App&, json) { return not_implemented("updater_ctl"); }

}  // namespace quarn::updater
