/*
 * Routes updater requests by action to bodies that read typed request records and pass their moved
 * fields to the updater functions. The table is built once, on first use.
 */
#include "updater/commands.hpp"
#include "updater/source.hpp"

namespace quarn::updater {

namespace {

Result<UpdaterInfo> info(json) { return updater_info(); }

Result<UpdateCheckResult> check(UpdateCheckReq req) { return check_update(std::move(req.feed), std::move(req.token)); }

Result<InstallAnswer> install(App& app, UpdateInstallReq req) {
    return install_update(app, std::move(req.download_url), std::move(req.token), std::move(req.sha256));
}

// This is reached only for a string action outside the table, because a missing or non-string
// action reads as info; reading the action again puts that name in the failure.
Result<json> unknown(App&, json req) { return fail("未知更新操作: " + text_member_or(req, "action", "info")); }

}  // namespace

const ActionTable<json, App>& updater_actions() {
    static const ActionTable<json, App> table(
        {
            action<&info>("info"),
            action<&check>("check"),
            action<&install>("install"),
        },
        otherwise<&unknown>());
    return table;
}

Result<json> updater_ctl(App& app, json req) { return updater_actions().run(text_member_or(req, "action", "info"), req, app); }

}  // namespace quarn::updater
