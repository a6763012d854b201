#pragma once
// The LAN listener and announcer: one owner opens each once, serves both from one thread, and
// stops them (joining the thread) when the program ends.
//
// The listener binds the announcement port with address sharing, so the game's own LAN
// listener on the same machine keeps working beside it; when it cannot listen, `listen_error`
// says why. A group it could not join (no network yet: a laptop whose Wi-Fi connects after the
// program starts) is joined again every period and at every `rejoin` until it is. The
// announcer sends this machine's room (when one is set) once per period.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/lan.hpp"
#include "server/net.hpp"

namespace quarn::server {

struct LanConfig {
    std::string group = "224.0.2.60";
    std::uint16_t port = 4445;
    // The interface (by its IPv4 address) for the membership and for sending; 0.0.0.0 leaves
    // the choice to the system.
    std::string interface = "0.0.0.0";
    std::chrono::milliseconds period{1500};
    LanRooms::Clock clock = now_secs;
    // Off: no socket is opened and the errors say so (QUARN_LAN=off).
    bool enabled = true;
};

// The program's settings: the defaults, switched off when the environment has QUARN_LAN=off.
LanConfig lan_config_from_env();

class LanService {
public:
    explicit LanService(LanConfig config = {});
    ~LanService();
    LanService(const LanService&) = delete;
    LanService& operator=(const LanService&) = delete;

    // Opens the listener and the announcer and starts their thread, once; later calls, and
    // calls after `stop`, do nothing. Answers true for the call that started them.
    bool start();
    // Ends the thread and closes both sockets; safe to call more than once and from any thread.
    void stop();
    bool running() const;

    std::vector<LanRoom> rooms() { return rooms_.current(); }

    // Tries the group again now when the listener is bound but not yet in it (what a listing
    // does, so that a network that has just come up shows its rooms at once).
    void rejoin();

    void set_broadcast(std::optional<Announcement> room);
    std::optional<Announcement> broadcast() const;

    // Why no announcement can be heard (cannot bind, cannot join the group), or nothing.
    std::optional<std::string> listen_error() const;
    // Why this machine's room does not go out (no socket, the last send failed), or nothing.
    std::optional<std::string> broadcast_error() const;

private:
    enum class State { idle, running, stopped };

    void open_listener();
    // Joins the group on the listener: nothing, or why it could not.
    std::optional<std::string> join_group();
    void open_sender();
    void run();
    void receive();
    void announce();
    void set_broadcast_error(std::optional<std::string> e);

    const LanConfig config_;
    LanRooms rooms_;

    mutable std::mutex broadcast_mutex_;
    std::optional<Announcement> broadcast_;

    // Held by every join of the group and by `stop` when it closes the sockets, taken before
    // `state_mutex_`.
    std::mutex join_mutex_;
    std::atomic<bool> joined_{false};

    mutable std::mutex state_mutex_;
    State state_ = State::idle;
    std::optional<std::string> listen_error_;
    std::optional<std::string> broadcast_error_;

    net::Socket listener_;
    net::Socket sender_;
    net::Socket wake_read_;
    net::Socket wake_write_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The process-wide service, created on first use with `lan_config_from_env`.
LanService& lan_service();
// Stops the process-wide service for good: a later use finds it stopped and opens nothing.
void stop_lan_service();

}  // namespace quarn::server
