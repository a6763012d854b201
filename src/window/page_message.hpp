#pragma once
// The page's calls arrive as script messages {id, cmd, args}; each one that names a call gets
// exactly one answer, also when its arguments cannot be read.

#include <jsc/jsc.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/backend.hpp"
#include "util/json.hpp"

namespace quarn::shell {

struct PageCall {
    json id;
    std::string command;
    json args;                            // an empty object when the page sent none
    std::optional<std::string> unreadable;  // set: answer the call with this failure, run nothing
};

// The call a message of the page asks for. `read` reads a JSON text as the program reads all
// JSON from outside. A message whose arguments cannot be read (text with a lone UTF-16
// surrogate, nesting too deep, a value with no JSON form) is still a call when its id and
// command can be read: it is answered with `kUnreadableArguments`. Nothing for a message that
// names no call.
std::optional<PageCall> read_page_call(JSCValue* message,
                                       const std::function<std::optional<json>(std::string_view)>& read);

}  // namespace quarn::shell
