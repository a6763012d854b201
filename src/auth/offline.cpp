// Offline accounts: a player name and the UUID derived from it, nothing signed in.
#include <chrono>

#include "auth/account.hpp"
#include "auth/commands.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace quarn::auth {

std::string offline_uuid(std::string_view name) {
    // The UUID is the MD5 of "OfflinePlayer:" plus the trimmed name, so one name always gives one
    // UUID; the next two lines set the version nibble to 3 and the variant bits to 10, as
    // name-based UUIDs require.
    std::string d = digest(HashKind::md5, "OfflinePlayer:" + std::string(name));
    d[6] = static_cast<char>((static_cast<unsigned char>(d[6]) & 0x0F) | 0x30);
    d[8] = static_cast<char>((static_cast<unsigned char>(d[8]) & 0x3F) | 0x80);
    return Hasher::to_hex(d);
}

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock before the epoch gives 0 rather than wrapping.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

Result<Account> offline_account(std::string_view username) {
    const std::string name(trim_unicode(username));
    if (name.empty()) return fail("请输入角色名称");
    Account a;
    a.uuid = offline_uuid(name);
    a.id = "offline:" + a.uuid;
    a.kind = "offline";
    a.username = name;
    // Offline accounts use their UUID as the access token.
    a.access_token = a.uuid;
    return a;
}

Result<Account> create_offline_account(std::string username) { return offline_account(username); }

}  // namespace quarn::auth
