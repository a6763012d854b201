#pragma once
// The three ways into the one backend. Each returns the process's exit status.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/backend.hpp"

namespace quarn::shell {

// `quarn invoke COMMAND 'JSON'`: the result on stdout (status 0) or the error text on stderr
// (status 1); events go to stderr as JSON lines.
int run_invoke(const std::string& command, const std::string& args_json, const BackendFactory& backend);

struct ServeOptions {
    std::optional<std::uint16_t> port;  // absent: the default port; 0: any free port
};

// `quarn --serve [--port N]`: the page and its bridge on 127.0.0.1, guarded by a per-run token.
int run_serve(const ServeOptions& options, const BackendFactory& backend);

// The desktop window.
int run_window(const BackendFactory& backend);

}  // namespace quarn::shell
