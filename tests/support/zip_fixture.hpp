#pragma once
// ZIP archives made for a test: named entries with their content, deflated.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes the archive (creating its folder) and returns its path; throws when it cannot.
std::filesystem::path make_zip(const std::filesystem::path& path, const ZipEntries& entries);

}  // namespace quarn::test
