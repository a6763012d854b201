#pragma once
// Command bodies of the server ping and LAN rooms.

#include <string>

#include "server/lan_req.hpp"
#include "util/json.hpp"

namespace quarn::server {

Result<json> ping_server(std::string address);
Result<json> lan_ctl(LanReq req);

}  // namespace quarn::server
