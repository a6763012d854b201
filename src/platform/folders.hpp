#pragma once
// Where things live on this machine: the running executable and the per-user folders.

#include <filesystem>
#include <optional>
#include <system_error>

namespace quarn::platform {

// The path of the running executable, as the system reports it.
std::optional<std::filesystem::path> executable_path();

// The user's home folder ($HOME, else the password database).
std::optional<std::filesystem::path> home_dir();

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();

// Per-user cache: $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();

// Sets the mode of the file or folder `p` through a descriptor opened without following a link:
// a name that another user swapped for a link since it was made is refused (ELOOP), never the
// link's target changed.
std::error_code set_mode_no_follow(const std::filesystem::path& p, unsigned mode);

// Creates `dir` (and missing parents) so that only this user can enter it: the folder itself
// ends with mode 0700 even when it existed before.
std::error_code make_private_dir(const std::filesystem::path& dir);

}  // namespace quarn::platform
