/*
 * Maps a LanReq's action to start_broadcast, stop_broadcast or list_rooms through a static table,
 * listing for any other action.
 */
#include "server/commands.hpp"

namespace quarn::server {

const ActionTable<LanReq>& lan_actions() {
    static const ActionTable<LanReq> table(
        {
            action<&start_broadcast>("start_broadcast"),
            action<&stop_broadcast>("stop_broadcast"),
            action<&list_rooms>("list"),
        },
        otherwise<&list_rooms>());
    return table;
}

Result<json> lan_ctl(LanReq req) { return lan_actions().run(req.action, req); }

}  // namespace quarn::server
