#include <cstdio>

#include "shell/browser_server.hpp"
#include "shell/front_doors.hpp"
#include "shell/startup.hpp"

namespace quarn::shell {

int run_serve(const ServeOptions& options, const BackendFactory& backend) {
    // Lives until the process ends: background workers may still hold the backend and its
    // application handle when the server stops.
    static BrowserServer server;
    server.watch_signals(true);
    if (auto started = server.start(options.port.value_or(kDefaultServePort), backend); !started) {
        std::fprintf(stderr, "error while running Quarn: %s\n", started.error().message.c_str());
        return 101;
    }
    std::printf("Quarn: %s\n", server.address().c_str());
    std::fflush(stdout);
    server.wait();
    finish_front_door();
}

}  // namespace quarn::shell
