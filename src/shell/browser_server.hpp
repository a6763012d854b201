#pragma once
// Browser mode: the embedded page and its bridge served over HTTP on 127.0.0.1.
//
//   GET  /, /index.html, /assets/…, /logo.png   the page (no token needed)
//   POST /ipc/COMMAND                            X-Quarn-Token header; JSON arguments in the body;
//                                                200 + JSON result, or 422 + error message as a
//                                                JSON string (400 + `kUnreadableArguments` when
//                                                the arguments cannot be read); any other content
//                                                type is sent to the command as a raw-bytes payload
//   GET  /ipc?token=TOKEN[&session=ID]           the page's calls, any number at once on one
//        (WebSocket)                             connection: a message "ID COMMAND\nJSON-ARGS" is
//                                                answered {"id":ID,"ok":true,"value":RESULT} or
//                                                {"id":ID,"ok":false,"value":MESSAGE} when the call
//                                                ends (a binary message's arguments are a raw-bytes
//                                                payload); a message of another form closes it. An
//                                                answer that its socket can no longer take (closed,
//                                                or dropped for not reading) goes to another open
//                                                socket of the same session, else is kept for the
//                                                session's next one, as {"late":"COMMAND","id":ID,
//                                                "ok":…,"value":…}, within bounds
//   GET  /events?token=TOKEN                     Server-Sent Events: "event: NAME" / "data: JSON";
//                                                a new stream first gets the last "progress" of
//                                                every job still running
//
// Every request must name this server in Host (127.0.0.1:PORT or localhost:PORT) and, when it
// sends Origin, come from the same address; a bad or missing token or a foreign Host or Origin
// is answered with 403 (a browser always sends Origin with a WebSocket). A message on the
// WebSocket is at most `max_body` and a line. Events fan out to every connected stream; a stream
// that cannot keep up is dropped rather than allowed to hold anyone up, and so is a calls' socket
// that does not take its answers (more than `socket_queue` bytes waiting, or nothing taken for
// `write_time`).
//
// A request's head is checked before its body is read: a refused request never has its body
// read (the connection closes after the answer), and only an authorised call may send a body
// at all (the page and the event stream answer 413 to one). A request head must arrive whole
// within a few seconds. At most `max_connections` connections are open at once: a new one first
// closes the oldest connection that is still waiting for a request head, else the oldest one
// still waiting for a call's body, else the oldest calls' socket that is not taking an answer
// written to it, else the oldest calls' socket with no call in progress, and is answered 503
// only when every other connection is busy answering (calls in progress, event streams).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "util/error.hpp"

namespace quarn::shell {

inline constexpr std::uint16_t kDefaultServePort = 47831;

struct BrowserServerLimits {
    std::size_t max_body = 64u << 20;       // largest body of an authorised call
    std::size_t event_queue = 4096;         // events waiting for one slow stream before it is dropped
    unsigned io_threads = 2;
    std::size_t max_connections = 256;      // open connections at once
    std::chrono::milliseconds head_time{5000};  // for a whole request head, from the wait's start
    // A calls' socket is closed when more than this waits to be written to it beyond the answer
    // being written (more than one answer among it).
    std::size_t socket_queue = 16u << 20;
    // A write to a calls' socket (an answer goes in pieces of at most 1 MiB) or to an event stream
    // that takes nothing for this long ends that connection.
    std::chrono::milliseconds write_time{30000};
    // What is kept of a page session's answers that no socket of it could take, for its next one.
    std::size_t kept_answers = 32;
    std::size_t kept_bytes = 8u << 20;
    std::chrono::milliseconds kept_time{600000};
    std::size_t sessions = 64;  // sessions remembered at most
};

// The status with which browser mode would answer one raw request (bytes as received) on a
// server of `port` with `token`, a call's backend assumed to succeed: 0 while the request is
// incomplete, else 101 (the head asks for the calls' WebSocket and passed every check; the
// handshake's own fields are the WebSocket library's to check), 200, 400, 403, 404, 405, 413, 426
// or 431. Runs the server's checks of the request without a network or a backend (the request
// reader's fuzz target drives it).
int browser_answer_status(std::string_view raw, std::uint16_t port, std::string_view token);

class BrowserServer {
public:
    explicit BrowserServer(BrowserServerLimits limits = {});
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port), creates the backend through `backend`
    // with this server's application handle, and starts serving on background threads.
    Result<void> start(std::uint16_t port, const BackendFactory& backend);

    std::uint16_t port() const;
    const std::string& token() const;
    std::string address() const;  // http://127.0.0.1:PORT/#token=TOKEN

    // The application handle the backend was given: events sent through it reach every
    // connected event stream. `request_exit` on it ends `wait`.
    App& app();

    // Blocks until `stop` is called, the application asks to exit, or (when `watch_signals`
    // was set before `start`) SIGINT or SIGTERM arrives, and the backend has shut down.
    void wait();
    // Stops serving and shuts the backend down (its long-lived services end).
    void stop();
    void watch_signals(bool on);

    // A page session as it is now: its open sockets, and the answers it keeps for its next
    // one, oldest first (what a test waits on before it opens that socket).
    struct SessionView {
        std::size_t sockets = 0;
        std::vector<std::string> kept;
    };
    SessionView session(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::shell
