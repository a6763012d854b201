#include "catalog/files.hpp"

#include <algorithm>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

Result<void> check_catalog_file_name(std::string_view name) {
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    const bool dots_only = std::all_of(name.begin(), name.end(), [](char c) { return c == '.' || c == ' '; });
    if (trim_unicode(name).empty() || dots_only || control || name.find_first_of("/\\:") != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return fail("非法文件名：" + utf8_lossy(name));
    return {};
}

Result<std::filesystem::path> catalog_target(const std::filesystem::path& folder, std::string_view name) {
    QUARN_TRY(check_catalog_file_name(name));
    return safe_join(folder, name);
}

}  // namespace quarn::catalog
