#pragma once
// A signed-in player as the page stores it and passes it back whole.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quarn::auth {

struct Account {
    std::string id;        // "ms:…", "ygg:…" or "offline:…"
    std::string kind;      // "microsoft", "yggdrasil" or "offline"
    std::string username;
    std::string uuid;      // 32 hex digits, no hyphens
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;  // Unix seconds
    std::optional<std::string> ygg_server;
    std::optional<std::string> ygg_server_name;
    std::optional<std::string> skin;        // "data:image/png;base64,…"
    std::optional<std::string> skin_model;  // "classic" or "slim"

    static Result<Account> from_json(const json& j);
};

void to_json(json& j, const Account& a);

}  // namespace quarn::auth
