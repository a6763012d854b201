#pragma once
// The running game: its output relayed to the page line by line, its exit reported, and the
// most recently started game remembered so that it can be stopped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/app.hpp"
#include "util/error.hpp"

namespace quarn::launch {

// One output line as the page gets it: invalid UTF-8 replaced, trailing white space removed and
// every secret masked; nothing for a line that is blank.
std::optional<std::string> game_log_line(std::string_view raw, const std::vector<std::string>& secrets);

// Sends every line of one output stream as a "log" line of level "game" until the stream ends.
void pump_game_output(App& app, platform::PipeReader pipe, const std::vector<std::string>& secrets);

// Whether a started game is still remembered as running.
bool game_running();

// Remembers the game as the running one, replacing any earlier one.
void record_game(const std::shared_ptr<platform::Child>& game);

// Starts the two output readers and the exit watcher, which sends "game-exit" with the exit
// code (-1 when the game ended without one; after the game's last output lines) and forgets the
// game if it is still the one remembered. They run until the game's streams close and it ends.
// `held` (for example the mark that keeps the instance from being deleted) is let go when the
// game has ended.
void start_game_watchers(App& app, const std::shared_ptr<platform::Child>& game, std::vector<std::string> secrets,
                         std::shared_ptr<void> held = nullptr);

}  // namespace quarn::launch
