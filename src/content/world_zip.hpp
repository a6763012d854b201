#pragma once
// A world archive unpacked into a "saves" folder (the world's folder name is the answer).

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace quarn::content {

Result<std::string> install_world_zip(const std::filesystem::path& archive, const std::filesystem::path& saves);

}  // namespace quarn::content
