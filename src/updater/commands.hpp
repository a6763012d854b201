#pragma once
// Command bodies of the self-update. `updater_ctl` takes one `req` object whose "action" picks
// the body from `updater_actions`; each body reads its keys as text, a missing or non-text key
// being empty.
//
//   "info"    -> updater_info ()                                  (updater/check.hpp)
//   "check"   -> check_update (feed, token)                       (updater/check.hpp)
//   "install" -> install_update (app, download_url, token, sha256) (updater/install.hpp)

#include <string>

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "util/actions.hpp"
#include "util/app.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::updater {

// Any other action fails with "未知更新操作: {action}"; a `req` without a text "action" is "info".
Result<json> updater_ctl(App& app, json req);
const ActionTable<json, App>& updater_actions();

// What "check" and "install" read of the request.
struct UpdateCheckReq {
    std::string feed;
    std::string token;
};
QUARN_LENIENT_RECORD(UpdateCheckReq, feed, token)

struct UpdateInstallReq {
    std::string download_url;
    std::string token;
    std::string sha256;
};
QUARN_LENIENT_RECORD(UpdateInstallReq, download_url, token, sha256)

}  // namespace quarn::updater
