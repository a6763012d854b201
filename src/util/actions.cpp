#include "util/actions.hpp"

namespace quarn {

// The member's text is returned only when the request is an object and the member is a string;
// anything else, such as a number, gives the fallback.
std::string text_member_or(const json& request, std::string_view key, std::string_view fallback) {
    if (request.is_object())
        if (auto it = request.find(std::string(key)); it != request.end() && it->is_string()) return it->get<std::string>();
    return std::string(fallback);
}

}  // namespace quarn
