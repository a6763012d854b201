#pragma once
// The version manifest, vanilla installation and the one writer of version documents.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::install {

// Writes root/versions/<name>/<name>.json whole: two-blank indentation, members in ascending
// order, no newline at the end.
Result<void> write_version_json(const std::filesystem::path& root, std::string_view name, const json& doc);

}  // namespace quarn::install
