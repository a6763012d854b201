#pragma once
// File names that come from a catalogue reply, before they name a file on disk.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace quarn::catalog {

// One entry of a folder: not blank, not only dots, no "/", "\", ":", "..", and nothing that
// would make it read as another name (no control, direction or invisible characters, only
// UTF-8). Message: "非法文件名：{name}", the name shown without those characters.
Result<void> check_catalog_file_name(std::string_view name);

// `folder`/`name` for a name that passes the check.
Result<std::filesystem::path> catalog_target(const std::filesystem::path& folder, std::string_view name);

}  // namespace quarn::catalog
