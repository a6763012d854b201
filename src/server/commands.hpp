#pragma once
// Command bodies of the server ping and LAN rooms.

#include <string>

#include "server/lan_req.hpp"
#include "util/actions.hpp"
#include "util/json.hpp"

namespace quarn::server {

Result<json> ping_server(std::string address);
Result<json> lan_ctl(LanReq req);

// The LAN actions; any other action lists the rooms, as "list" does.
Result<json> start_broadcast(LanReq req);
Result<json> stop_broadcast(LanReq req);
Result<json> list_rooms(LanReq req);
const ActionTable<LanReq>& lan_actions();

}  // namespace quarn::server
