#include "auth/skin.hpp"

#include "auth/commands.hpp"

namespace quarn::auth {

namespace {

Result<json> unknown_skin_action(const json& req) { return fail("未知皮肤操作: " + text_member_or(req, "action", "")); }

}  // namespace

const ActionTable<json>& skin_actions() {
    static const ActionTable<json> table(
        {
            action<&load_skin_file>("load_file"),
            action<&fetch_mojang_skin>("fetch_mojang"),
            action<&apply_skin>("apply"),
            action<&reset_skin>("reset"),
        },
        otherwise<&unknown_skin_action>());
    return table;
}

Result<json> skin_ctl(json req) { return skin_actions().run(text_member_or(req, "action", ""), req); }

}  // namespace quarn::auth
