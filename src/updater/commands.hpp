#pragma once
// Command body of the self-update.

#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::updater {

Result<json> updater_ctl(App& app, json req);

}  // namespace quarn::updater
