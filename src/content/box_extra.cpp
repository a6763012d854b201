/*
 * Sends a toolbox request to the action named by its action string, through one table. An action
 * the table does not list fails.
 */
#include "content/commands.hpp"

namespace quarn::content {

namespace {

// Fallback row for any action name the table does not list.
Result<json> unknown_box_action(Job&, BoxExtraReq) { return fail("未知操作"); }

}  // namespace

const ActionTable<BoxExtraReq, Job>& box_actions() {
    // Built once on the first call and reused for every later request.
    static const ActionTable<BoxExtraReq, Job> table(
        {
            action<&check_mod_updates>("check_updates"),
            action<&apply_mod_updates>("apply_updates"),
            action<&repair_mods>("repair_mods"),
            action<&set_wallpaper>("set_wallpaper"),
            action<&get_wallpaper>("get_wallpaper"),
            action<&clear_wallpaper>("clear_wallpaper"),
        },
        otherwise<&unknown_box_action>());
    return table;
}

Result<json> box_extra(Job& job, BoxExtraReq req) { return box_actions().run(req.action, req, job); }

}  // namespace quarn::content
