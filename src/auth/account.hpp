#pragma once
// A signed-in player as the page stores it and passes it back whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/record.hpp"

namespace quarn::auth {

struct Account {
    std::string id;        // "ms:…", "ygg:…" or "offline:…"
    std::string kind;      // "microsoft", "yggdrasil" or "offline"
    std::string username;
    std::string uuid;      // 32 hex digits, no hyphens
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;  // Unix seconds
    std::optional<std::string> ygg_server;
    std::optional<std::string> ygg_server_name;
    std::optional<std::string> skin;        // "data:image/png;base64,…"
    std::optional<std::string> skin_model;  // "classic" or "slim"
};
QUARN_RECORD(Account, id, kind, username, uuid, access_token, refresh_token, expires_at, ygg_server,
             ygg_server_name, skin, skin_model)

// The name-based UUID an offline player gets: MD5 of "OfflinePlayer:" + name with the version-3
// and RFC 4122 variant bits set, as 32 lower-case hex digits.
std::string offline_uuid(std::string_view name);

// An offline account for the player name `username` (trimmed): "请输入角色名称" when blank.
Result<Account> offline_account(std::string_view username);

// Whole seconds since the Unix epoch by the system clock; 0 for a clock set before it.
std::uint64_t unix_now_secs();

}  // namespace quarn::auth
