#pragma once
// Command bodies of Java discovery and the game launch.

#include <optional>
#include <string>

#include "auth/account.hpp"
#include "launch/launch_opts.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::launch {

// Never fails once built; until then it answers that it is missing.
Result<json> detect_java(std::optional<std::string> root);
Result<auth::Account> launch_game(App& app, LaunchOpts opts);
Result<void> kill_game();

}  // namespace quarn::launch
