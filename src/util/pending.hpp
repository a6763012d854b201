#pragma once
// The answer of a command whose body is not built yet: an honest error, never a made-up success.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn {

inline std::unexpected<Error> not_implemented(std::string_view command) {
    return fail("该功能尚未实现：" + std::string(command));
}

}  // namespace quarn
