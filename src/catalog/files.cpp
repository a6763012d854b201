#include "catalog/files.hpp"

#include <algorithm>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

namespace {

// Characters that show nothing (the joiners U+200C and U+200D are not among them: emoji and
// scripts use them).
constexpr std::string_view kInvisible[] = {"\u00ad", "\u200b", "\u2060", "\u2061", "\u2062", "\u2063", "\u2064", "\ufeff"};

// Whether the name holds what would make it read as another or hide part of it: bytes that are
// no UTF-8, control characters, direction marks, overrides and isolates, line separators (all
// that `without_control_chars` leaves out), or characters that show nothing.
bool hides_something(std::string_view name) {
    if (!is_valid_utf8(name) || without_control_chars(name) != name) return true;
    return std::ranges::any_of(kInvisible, [&](std::string_view c) { return name.find(c) != std::string_view::npos; });
}

// The name as a message shows it: without anything that `hides_something` finds.
std::string shown_name(std::string_view name) {
    std::string shown = without_control_chars(utf8_lossy(name));
    for (const std::string_view c : kInvisible) shown = replace_all(shown, c, "");
    return shown;
}

}  // namespace

Result<void> check_catalog_file_name(std::string_view name) {
    const bool dots_only = std::all_of(name.begin(), name.end(), [](char c) { return c == '.' || c == ' '; });
    const std::string shown = shown_name(name);
    if (hides_something(name)) return fail("非法文件名：" + shown + "（含有控制字符、文字方向控制符或不可见字符）");
    if (trim_unicode(name).empty() || dots_only || name.find_first_of("/\\:") != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return fail("非法文件名：" + shown);
    return {};
}

Result<std::filesystem::path> catalog_target(const std::filesystem::path& folder, std::string_view name) {
    QUARN_TRY(check_catalog_file_name(name));
    return safe_join(folder, name);
}

}  // namespace quarn::catalog
