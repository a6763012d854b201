#pragma once
// The argument of the LAN command.

#include <cstdint>
#include <optional>
#include <string>

#include "util/record.hpp"

namespace quarn::server {

struct LanReq {
    std::string action;
    std::optional<std::string> motd;
    std::optional<std::uint16_t> port;
};
QUARN_RECORD(LanReq, action, motd, port)

}  // namespace quarn::server
