#pragma once
// Command bodies of the self-update. `updater_ctl` takes one `req` object whose "action" picks
// the body; each body reads its keys as text, a missing or non-text key being empty.
//
//   "info"    -> updater_info ()                                  (updater/check.hpp)
//   "check"   -> check_update (feed, token)                       (updater/check.hpp)
//   "install" -> install_update (app, download_url, token, sha256) (updater/install.hpp)

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::updater {

// Any other action fails with "未知更新操作: {action}"; a `req` without a text "action" is "info".
Result<json> updater_ctl(App& app, json req);

}  // namespace quarn::updater
