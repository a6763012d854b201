/*
 * Carries out the LAN command. Every body first goes through lan_init, which starts the
 * process-wide LanService on first use, and then reads or changes that service's room table and
 * broadcast. lan_ctl dispatches on the request's action through a static table built once, and any
 * unknown action is answered as a listing.
 */
#include "server/commands.hpp"
#include "server/lan_service.hpp"
#include "server/ping.hpp"
#include "util/events.hpp"

namespace quarn::server {

namespace {

// The first call in the process starts the listener and the announcer; what keeps either
// from working is said once in the log (and in every listing).
LanService& lan_init(App& app) {
    LanService& lan = lan_service();
    // start() answers true only for the call that moved the service out of idle, so these warnings
    // reach the log once. The broadcast error is skipped when it has the same text as the listen
    // error, as with QUARN_LAN=off or a failed pipe.
    if (lan.start()) {
        if (auto e = lan.listen_error()) emit_log(app, "warn", *e);
        if (auto e = lan.broadcast_error(); e && e != lan.listen_error()) emit_log(app, "warn", *e);
    }
    return lan;
}

}  // namespace

LanListing lan_list(App& app) {
    LanService& lan = lan_init(app);
    // Retrying the multicast join before reading lets a network that has just come up show its
    // rooms in this same listing.
    lan.rejoin();
    LanListing listing{.rooms = lan.rooms()};
    if (const auto bcast = lan.broadcast()) {
        listing.broadcasting = true;
        listing.bcast_motd = bcast->name;
        listing.bcast_port = bcast->port;
    }
    listing.listen_error = lan.listen_error();
    listing.broadcast_error = lan.broadcast_error();
    return listing;
}

LanBroadcast lan_broadcast_start(App& app, std::optional<std::string> motd, std::optional<std::uint16_t> port) {
    LanService& lan = lan_init(app);
    // A missing name or port falls back to kDefaultRoomName and kDefaultGamePort; a name that is
    // given is kept as it is.
    Announcement room{motd ? std::move(*motd) : std::string(kDefaultRoomName), port.value_or(kDefaultGamePort)};
    // The answer copies the room before the room is moved into the service.
    LanBroadcast answer{.motd = room.name, .port = room.port};
    lan.set_broadcast(std::move(room));
    return answer;
}

LanStopped lan_broadcast_stop(App& app) {
    // Clearing the room takes the broadcast lock, so after this returns no further announcement of
    // the old room is sent.
    lan_init(app).set_broadcast(std::nullopt);
    return {};
}

namespace {

// The rows of the action table.
LanBroadcast start_broadcast(App& app, LanReq req) { return lan_broadcast_start(app, std::move(req.motd), req.port); }
LanStopped stop_broadcast(App& app, LanReq) { return lan_broadcast_stop(app); }
LanListing list_rooms(App& app, LanReq) { return lan_list(app); }

}  // namespace

const ActionTable<LanReq, App>& lan_actions() {
    // Function-local static: the table is built once, on the first command.
    static const ActionTable<LanReq, App> table(
        {
            action<&start_broadcast>("start_broadcast"),
            action<&stop_broadcast>("stop_broadcast"),
            action<&list_rooms>("list"),
        },
        otherwise<&list_rooms>());
    return table;
}

Result<json> lan_ctl(App& app, LanReq req) { return lan_actions().run(req.action, req, app); }

}  // namespace quarn::server
