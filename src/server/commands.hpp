#pragma once
// Command bodies of the server ping and LAN rooms.

#include <cstdint>
#include <optional>
#include <string>

#include "server/lan_req.hpp"
#include "util/actions.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::server {

// The server's status document with "latency" (ms) added when it is an object.
Result<json> ping_server(std::string address);

// `lan_ctl` takes one `req`; its action picks the body from `lan_actions`: "start_broadcast",
// "stop_broadcast", "list", and anything else lists as well. Every body first makes sure that
// the LAN listener and announcer run.
Result<json> lan_ctl(App& app, LanReq req);
const ActionTable<LanReq, App>& lan_actions();

// {"rooms": [LanRoom…], "broadcasting": bool, "bcast_motd": text|null, "bcast_port": n|null,
//  "listen_error": text|null, "broadcast_error": text|null}
json lan_list(App& app);
// Announces this machine's room (default name "Quarn 联机房间", port 25565):
// {"broadcasting": true, "motd": name, "port": port}
json lan_broadcast_start(App& app, std::optional<std::string> motd, std::optional<std::uint16_t> port);
// {"broadcasting": false}
json lan_broadcast_stop(App& app);

}  // namespace quarn::server
