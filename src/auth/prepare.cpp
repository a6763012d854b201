// Keeping accounts usable: renewed with their services, or rebuilt as offline accounts.
#include "auth/prepare.hpp"

#include "auth/commands.hpp"
#include "auth/microsoft.hpp"
#include "auth/yggdrasil.hpp"
#include "util/json.hpp"
#include "util/request.hpp"
#include "util/text.hpp"

namespace quarn::auth {

namespace {

Result<Account> fresh_microsoft(const Account& account) {
    // An account with no expiry counts as expired; one still in date with a non-blank token is
    // returned unchanged, without a request.
    const bool expired = !account.expires_at || unix_now_secs() >= *account.expires_at;
    if (!expired && !trim_unicode(account.access_token).empty()) return account;
    auto renewed = refresh_ms_account(account);
    if (renewed) return renewed;
    // The service could not renew it, but the game token may still be good for a while.
    if (!mc_token_still_valid(account.access_token)) return renewed;
    Account kept = account;
    kept.expires_at = unix_now_secs() + 3600;
    return kept;
}

Result<Account> fresh_yggdrasil(const Account& account) {
    if (!account.ygg_server) return fail("外置账号缺少皮肤站地址");
    // The token goes only where nothing on the way can read it, as the password did.
    if (!http::is_secure_url(*account.ygg_server))
        return fail("皮肤站地址不是 https，为保护登录令牌已拒绝：" + *account.ygg_server, ErrorKind::refused);
    // For Yggdrasil accounts refresh_token holds the client token; a missing one is sent as an
    // empty string.
    const json body = {{"accessToken", account.access_token}, {"clientToken", account.refresh_token.value_or("")}};
    auto post = [&](std::string_view path) {
        return send_with_fallback([&] {
            http::Request r = http::Request::post(*account.ygg_server + std::string(path));
            r.json_body(body);
            r.secure_only = true;
            r.secret_body = true;
            r.interactive();
            r.max_body = http::kSmallDocument;
            return r;
        });
    };
    // A 204 from validate means the token still works and the account is returned as is; any other
    // answer, or a failed request, goes on to refresh.
    if (auto valid = post("/authserver/validate"); valid && valid->status == 204) return account;
    auto r = QUARN_TRY(post("/authserver/refresh"));
    const json reply = QUARN_TRY(ygg_refresh_reply(r));
    Account refreshed = account;
    // Only the tokens the reply names are replaced; everything else is copied from the stored
    // account.
    if (auto token = text_member(reply, "accessToken")) refreshed.access_token = std::move(*token);
    if (auto client = text_member(reply, "clientToken")) refreshed.refresh_token = std::move(*client);
    return refreshed;
}

}  // namespace

Result<Account> ensure_account_fresh(const Account& account) {
    if (account.kind == "microsoft") return fresh_microsoft(account);
    if (account.kind == "yggdrasil") return fresh_yggdrasil(account);
    // Any other kind is rebuilt from its name, which fails on a blank name; only skin and model
    // are carried over.
    auto rebuilt = offline_account(account.username);
    if (!rebuilt) return rebuilt;
    rebuilt->skin = account.skin;
    rebuilt->skin_model = account.skin_model;
    return rebuilt;
}

Result<Account> refresh_account(Account account) { return ensure_account_fresh(account); }

}  // namespace quarn::auth
