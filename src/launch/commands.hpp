#pragma once
// Command bodies of Java discovery and the game launch.

#include <optional>
#include <string>
#include <vector>

#include "auth/account.hpp"
#include "launch/java.hpp"
#include "launch/launch_opts.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::launch {

// The usable Java runtimes of this machine (and of the root's "runtime" folder); never fails.
Result<std::vector<JavaInfo>> detect_java(std::optional<FsText> root);
Result<auth::Account> launch_game(Job& job, LaunchOpts opts);
// Stops the most recently started game and everything it started.
Result<void> kill_game();

}  // namespace quarn::launch
