#pragma once
// How the front doors write JSON for the page, a browser or a terminal: compact, with any
// invalid UTF-8 (a file name, a child's output) replaced rather than failing.

#include <string>

#include "util/json.hpp"

namespace quarn::shell {

inline std::string to_wire(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quarn::shell
