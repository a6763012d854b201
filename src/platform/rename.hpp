#pragma once
// Renaming without replacing: the rename fails when something is already at the new name,
// decided by the file system in one step (no window between a check and the rename).

#include <filesystem>
#include <system_error>

namespace quarn::platform {

// std::errc::file_exists when `to` exists; otherwise the rename's own error, if any.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarn::platform
