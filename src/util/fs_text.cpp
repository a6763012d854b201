#include "util/fs_text.hpp"

#include "util/paths.hpp"

namespace quarn {

Result<FsText> FsText::from_json(const json& j) {
    auto text = read_json<std::string>(j);
    if (!text) return std::unexpected(text.error());
    if (auto ok = check_no_control_chars(*text); !ok) return std::unexpected(ok.error());
    return FsText{std::move(*text)};
}

}  // namespace quarn
