/*
 * Routes an updater request to its info, check or install body by the request's action member. A
 * missing or non-string action counts as info, and any other name fails with a message naming it.
 */
#include "updater/commands.hpp"

namespace quarn::updater {

namespace {

Result<json> unknown_update_action(App&, UpdaterReq req) { return fail("未知更新操作: " + req.action); }

}  // namespace

const ActionTable<json, App>& updater_actions() {
    static const ActionTable<json, App> table(
        {
            action<&update_info>("info"),
            action<&check_update>("check"),
            action<&install_update>("install"),
        },
        otherwise<&unknown_update_action>());
    return table;
}

Result<json> updater_ctl(App& app, json req) {
    return updater_actions().run(text_member_or(req, "action", "info"), req, app);
}

}  // namespace quarn::updater
