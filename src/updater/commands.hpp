#pragma once
// Command body of the self-update: one request `req` whose `action` picks the operation.

#include <string>

#include "util/actions.hpp"
#include "util/app.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::updater {

Result<json> updater_ctl(App& app, json req);

// The request: every member is read as text, a member that is absent or not a text reading
// as its default.
struct UpdaterReq {
    std::string action = "info";
    std::string feed;
    std::string token;
    std::string download_url;
};
QUARN_LENIENT_RECORD(UpdaterReq, action, feed, token, download_url)

// The actions; any other fails with "未知更新操作: {action}".
Result<json> update_info(UpdaterReq req);
Result<json> check_update(UpdaterReq req);
Result<json> install_update(App& app, UpdaterReq req);
const ActionTable<json, App>& updater_actions();

}  // namespace quarn::updater
