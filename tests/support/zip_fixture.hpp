#pragma once
// ZIP archives made for a test: named entries with their content, deflated where that shrinks
// them, every entry dated the same fixed time, so that the same entries always make the same bytes.

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::time_t kZipEntryTime = 1577836800;  // 2020-01-01 00:00:00 UTC

// Writes the archive (creating its folder) and returns its path; throws when it cannot.
std::filesystem::path make_zip(const std::filesystem::path& path, const ZipEntries& entries);

}  // namespace quarn::test
