#pragma once
// The program's own file: where it is, replacing it with a new version, and starting again
// from it.
//
// On this system a running executable may be renamed over: the running process keeps its old
// image, and the next start runs the new file. The restart happens once the front door has
// shut down cleanly (the window has closed and its browser profile is written, the browser
// mode server has stopped listening): the front door's last step, `restart_if_requested`,
// replaces the process with the new file, started with the same arguments. The one-shot
// `invoke` never restarts (its arguments would run the install again).

#include <filesystem>
#include <optional>
#include <system_error>

namespace quarn::platform {

// The file that stands for the program: $QUARN_UPDATE_TARGET when set (tests point it at a
// copy), else the AppImage the program runs from ($APPIMAGE), else the running executable.
// The update configuration lives next to it and an update replaces it.
std::optional<std::filesystem::path> program_file();

// True when the program runs from an AppImage: $APPIMAGE names an existing file and the running
// executable lies inside $APPDIR, where the image is mounted.
bool running_as_appimage();

// Gives `staged` the permission bits of `target` (owner read and execute at least; without
// set-user-ID or set-group-ID; 0755 when `target` cannot be read) and renames it over
// `target`. The error is the system's.
std::error_code replace_executable(const std::filesystem::path& staged, const std::filesystem::path& target);

// Keeps the command line, for a restart with the same arguments. Called once at start-up.
void remember_command_line(int argc, char** argv);

// Asks for the program to start again from `file` when the front door ends.
void request_restart(const std::filesystem::path& file);

// The file a restart was asked for, if any.
std::optional<std::filesystem::path> pending_restart();

// The front door's last step: when a restart was asked for, replaces this process with the
// file, started with the remembered arguments, every descriptor but the standard three
// closed and no signal blocked. Returns only when none was asked for or the start failed
// (the reason is written to standard error).
void restart_if_requested();

}  // namespace quarn::platform
