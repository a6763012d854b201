/*
 * Holds two launch decisions kept apart from the launch itself: the account to use when renewal
 * fails, and the Java major a version document asks for.
 */
#include "launch/launch_steps.hpp"

#include "util/jobs.hpp"
#include "util/text.hpp"

namespace quarn::launch {

namespace {

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

}  // namespace

Result<auth::Account> account_for_launch(Job& job, const auth::Account& given, const AccountRenewal& renew) {
    auto fresh = renew(given);
    if (fresh) return fresh;
    const bool online = given.kind == "microsoft" || given.kind == "yggdrasil";
    // Offline accounts, and online ones lacking a uuid or name, have nothing usable cached, so the
    // renewal error is passed on.
    if (!online || blank(given.uuid) || blank(given.username)) return fresh;
    job.log(Level::warn,
             "账号「" + given.username + "」在线刷新未连通（" + fresh.error().message +
                 "），已自动使用本地缓存的正版角色档案继续启动游戏！（单人存档与局域网联机完全正常；"
                 "若需进入开启正版验证的多人服，请检查网络或代理后在右上角刷新账号）");
    auth::Account cached = given;
    if (blank(cached.access_token)) cached.access_token.assign(1, '0');  // the literal form trips a g++ 12 false warning
    return cached;
}

std::uint32_t required_java_major(const json& doc) {
    if (!doc.is_object() || !doc.contains("javaVersion") || !doc["javaVersion"].is_object()) return 8;
    const json& v = doc["javaVersion"];
    auto it = v.find("majorVersion");
    if (it == v.end() || !it->is_number_integer()) return 8;
    // Unsigned values are read as 64 bits and cut to 32. Negative ones fall back to 8, so -1 gives
    // 8 while 17 gives 17.
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    const auto n = it->get<std::int64_t>();
    return n >= 0 ? static_cast<std::uint32_t>(n) : 8;
}

}  // namespace quarn::launch
