/*
 * Reads a JSON string into a file-system text and refuses any control character in it; the trimmed
 * kind trims surrounding Unicode white space before that check, so a trailing line break passes.
 */
#include "util/fs_text.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

Result<FsText> FsText::from_json(const json& j) {
    auto text = read_json<std::string>(j);
    if (!text) return std::unexpected(text.error());
    // An error from reading the JSON or from the check is handed back unchanged.
    if (auto ok = check_no_control_chars(*text); !ok) return std::unexpected(ok.error());
    return FsText{std::move(*text)};
}

Result<TrimmedFsText> TrimmedFsText::from_json(const json& j) {
    auto text = read_json<std::string>(j);
    if (!text) return std::unexpected(text.error());
    std::string trimmed(trim_unicode(*text));
    if (auto ok = check_no_control_chars(trimmed); !ok) return std::unexpected(ok.error());
    return TrimmedFsText{std::move(trimmed)};
}

}  // namespace quarn
