#pragma once
// The argument of the LAN command.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quarn::server {

struct LanReq {
    std::string action;
    std::optional<std::string> motd;
    std::optional<std::uint16_t> port;

    static Result<LanReq> from_json(const json& j);
};

}  // namespace quarn::server
