#pragma once
// A command argument that names something on the file system: a game root, a path, an
// instance or file name. Reading it from the page's arguments refuses NUL and every other
// control character, so such a text never reaches a file operation, whichever front door
// the call came through.

#include <string>

#include "util/json.hpp"

namespace quarn {

struct FsText {
    std::string text;

    FsText() = default;
    FsText(std::string t) : text(std::move(t)) {}
    FsText(const char* t) : text(t) {}

    // A JSON string without control characters: "路径或名称中含有控制字符" otherwise.
    static Result<FsText> from_json(const json& j);
};

// An argument that its command trims of surrounding white space (a pasted path, a new name):
// trimmed first, so that a line break at its end is not taken for a control character.
struct TrimmedFsText : FsText {
    using FsText::FsText;
    static Result<TrimmedFsText> from_json(const json& j);
};

}  // namespace quarn
