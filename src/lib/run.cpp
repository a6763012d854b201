/*
 * Parses the command line and starts one of three front doors, each given a factory that builds
 * the dispatcher backend: no argument opens the window, "--serve" serves the page, and "invoke"
 * runs one command.
 */
#include "lib/run.hpp"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "platform/os.hpp"
#include "platform/self_file.hpp"
#include "shell/front_doors.hpp"

namespace quarn::lib {

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: quarn                     open the window\n"
                 "       quarn --serve [--port N]  serve the page on 127.0.0.1 for a browser\n"
                 "       quarn invoke COMMAND 'JSON-ARGS'   (or - to read them from standard input)\n");
    // Exit status 2 marks a command line that was not understood.
    return 2;
}

}  // namespace

int run(int argc, char** argv) {
    platform::remember_command_line(argc, argv);  // an update restarts with the same arguments
    platform::settle_time_zone();
    platform::settle_allocator();
    const shell::BackendFactory backend = [](App& app) { return make_backend(app); };
    const std::string_view first = argc > 1 ? argv[1] : "";

    if (first == "invoke") {
        // invoke takes a command and, optionally, its argument text; without that text the
        // arguments are "{}".
        if (argc < 3 || argc > 4) return usage();
        return shell::run_invoke(argv[2], argc == 4 ? argv[3] : "{}", backend);
    }
    if (first == "--serve") {
        shell::ServeOptions options;
        for (int i = 2; i < argc; ++i) {
            const std::string_view a = argv[i];
            if (a == "--port" && i + 1 < argc) {
                const std::string_view v = argv[++i];
                unsigned port = 0;
                auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
                // The whole value must be digits within 0..65535, so "8080x", "-1" and "70000" all
                // print the usage.
                if (ec != std::errc{} || p != v.data() + v.size() || port > 65535) return usage();
                options.port = static_cast<std::uint16_t>(port);
            } else {
                return usage();
            }
        }
        return shell::run_serve(options, backend);
    }
    // Any other first argument is refused rather than ignored.
    if (!first.empty()) return usage();
    return shell::run_window(backend);
}

}  // namespace quarn::lib
