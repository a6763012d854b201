#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(std::string_view rel, std::string_view content) const;
    std::filesystem::path mkdir(std::string_view rel) const;

private:
    std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& p);

// The names of a folder's entries, sorted; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// Every entry under `dir` (links not followed) by its relative path: "dir", "link {target}" or
// "file {content}", for checking that a tree did not change.
std::map<std::string, std::string> tree(const std::filesystem::path& dir);

}  // namespace quarn::test
