#pragma once
// Command bodies of the server ping and LAN rooms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/lan.hpp"
#include "server/lan_req.hpp"
#include "util/actions.hpp"
#include "util/app.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::server {

// The server's status document with "latency" (ms) added when it is an object. Stays JSON: the
// server's own document passes through whole, whatever members it carries.
Result<json> ping_server(std::string address);

// `lan_ctl` takes one `req`; its action picks the body from `lan_actions`: "start_broadcast",
// "stop_broadcast", "list", and anything else lists as well. Every body first makes sure that
// the LAN listener and announcer run.
// Each action answers its own record (the page's `LanState` has the members of all three).
Result<json> lan_ctl(App& app, LanReq req);
const ActionTable<LanReq, App>& lan_actions();

// The rooms heard, this machine's own room if it announces one, and why either cannot work.
struct LanListing {
    std::vector<LanRoom> rooms;
    bool broadcasting = false;
    std::optional<std::string> bcast_motd;
    std::optional<std::uint16_t> bcast_port;
    std::optional<std::string> listen_error;
    std::optional<std::string> broadcast_error;
};
QUARN_RECORD(LanListing, rooms, broadcasting, bcast_motd, bcast_port, listen_error, broadcast_error)

// The room this machine now announces.
struct LanBroadcast {
    bool broadcasting = true;
    std::string motd;
    std::uint16_t port = 0;
};
QUARN_RECORD(LanBroadcast, broadcasting, motd, port)

struct LanStopped {
    bool broadcasting = false;
};
QUARN_RECORD(LanStopped, broadcasting)

LanListing lan_list(App& app);
// Announces this machine's room (default name "Quarn 联机房间", port 25565).
LanBroadcast lan_broadcast_start(App& app, std::optional<std::string> motd, std::optional<std::uint16_t> port);
LanStopped lan_broadcast_stop(App& app);

}  // namespace quarn::server
