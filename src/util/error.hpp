#pragma once
// Failures are values: every operation returns its result or one message for the user.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace quarn
