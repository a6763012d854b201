/*
 * Converts an Account to and from JSON under the same eleven member names, with the optional
 * members passed through or_null when written.
 */
#include "auth/account.hpp"

namespace quarn::auth {

Result<Account> Account::from_json(const json& j) {
    Account a;
    ObjectReader r(j, "Account");
    // Each chained field call reads one member into the account, and finish below decides whether
    // the read as a whole failed; on failure its error is returned in place of the half-filled
    // account.
    r.field("id", a.id)
        .field("kind", a.kind)
        .field("username", a.username)
        .field("uuid", a.uuid)
        .field("access_token", a.access_token)
        .field("refresh_token", a.refresh_token)
        .field("expires_at", a.expires_at)
        .field("ygg_server", a.ygg_server)
        .field("ygg_server_name", a.ygg_server_name)
        .field("skin", a.skin)
        .field("skin_model", a.skin_model);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return a;
}

void to_json(json& j, const Account& a) {
    // These keys are the names from_json reads.
    j = json{{"id", a.id},
             {"kind", a.kind},
             {"username", a.username},
             {"uuid", a.uuid},
             {"access_token", a.access_token},
             {"refresh_token", or_null(a.refresh_token)},
             {"expires_at", or_null(a.expires_at)},
             {"ygg_server", or_null(a.ygg_server)},
             {"ygg_server_name", or_null(a.ygg_server_name)},
             {"skin", or_null(a.skin)},
             {"skin_model", or_null(a.skin_model)}};
}

}  // namespace quarn::auth
