#include "lib/root_discovery.hpp"

#include <system_error>

#include "platform/folders.hpp"

namespace quarn::lib {

namespace fs = std::filesystem;

namespace {
bool is_folder(const fs::path& p) {
    std::error_code ec;  // a path that cannot be examined counts as absent
    return fs::is_directory(p, ec);
}

// Paths are answered as text; bytes that are not UTF-8 become U+FFFD when the answer is written.
json path_text(const fs::path& p) { return p.string(); }
}  // namespace

std::optional<fs::path> portable_root_of(const std::optional<fs::path>& executable) {
    if (!executable || !executable->has_parent_path()) return std::nullopt;
    const fs::path dir = executable->parent_path();
    if (is_folder(dir / ".minecraft")) return dir / ".minecraft";
    if (is_folder(dir / "versions")) return dir;
    return std::nullopt;
}

fs::path default_root_of(const std::optional<fs::path>& executable, const std::optional<fs::path>& user_data) {
    if (auto portable = portable_root_of(executable)) return *portable;
    return (user_data ? *user_data : fs::path(".")) / ".quarn";
}

std::string default_root() { return path_text(default_root_of(platform::executable_path(), platform::user_data_dir())); }

std::optional<std::string> check_portable_root() {
    auto root = portable_root_of(platform::executable_path());
    if (!root) return std::nullopt;
    return path_text(*root);
}

}  // namespace quarn::lib
