#pragma once
// The two commands that propose a game root.

#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quarn::lib {

// ".minecraft" in the program folder when it is a folder, else the program folder itself
// when it holds a folder "versions", else none.
std::optional<std::filesystem::path> portable_root_of(const std::optional<std::filesystem::path>& executable);

// The portable root, else ".quarn" in the per-user data folder, else "./.quarn".
std::filesystem::path default_root_of(const std::optional<std::filesystem::path>& executable,
                                      const std::optional<std::filesystem::path>& user_data);

std::string default_root();
std::optional<std::string> check_portable_root();

}  // namespace quarn::lib
