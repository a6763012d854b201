#pragma once
// Microsoft accounts: the chain from a Microsoft token to a playable account (Microsoft token
// endpoint, Xbox Live user authentication, XSTS, Minecraft services login and profile), the
// renewal of a stored account, and the sign-in page's addresses.
//
// Every request goes through `send_with_fallback`; the services' replies are read strictly, a
// missing member ending the chain with a message of its own. Nothing here logs or keeps state,
// and no token ever appears in a message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/account.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::auth {

// The public client id of the Xbox Live desktop client (not a secret: every desktop sign-in
// sends it).
inline constexpr std::string_view kMsClientId = "00000000402b5328";

// "service::user.auth.xboxlive.com::MBI_SSL", and percent-encoded.
std::string ms_scope();
// The Microsoft account's desktop redirect page; an address that starts with it ends the sign-in.
std::string ms_redirect_address();
// The authorization page where the sign-in starts.
std::string ms_authorize_address();

// The token forms: authorization code (first sign-in) and refresh token (renewal).
std::string ms_code_form(std::string_view code);
std::string ms_refresh_form(std::string_view refresh_token);

// The value of the first query member `name` of an address (before any "#"), percent-decoded
// ("+" stays "+" unless `plus_is_blank`, the form rule); nothing when there is none or it is not
// UTF-8.
std::optional<std::string> query_param(std::string_view address, std::string_view name, bool plus_is_blank = false);

// What the redirect address says: the authorization code, or why there is none: "已拒绝微软登录授权
// （The user has denied access）" when the user declined, "微软登录授权失败（…）" for another error,
// the service's description (else its error) quoted short; "已取消微软登录授权" without either.
Result<std::string> code_from_redirect(std::string_view address);

// The Microsoft token reply for a token form; the refresh form is tried again at the identity
// platform's endpoint when the first endpoint refuses it for any reason but "invalid_grant".
Result<json> post_ms_token(std::string_view form);

// The Xbox Live token and user hash for a Microsoft access token.
Result<std::pair<std::string, std::string>> xbl_authenticate(std::string_view ms_access_token);

// The account for a Microsoft token reply: XSTS, Minecraft login, profile and skin. A renewal
// passes the stored account, whose refresh token, name, uuid and skin stand in where the
// services give none.
Result<Account> finish_ms_login(const json& token_reply, const Account* previous);

// A stored Microsoft account renewed with its refresh token.
Result<Account> refresh_ms_account(const Account& account);

// True when the Minecraft services still accept the token (never fails).
bool mc_token_still_valid(std::string_view token);

// The image at `url` as a PNG data URI; nothing when it cannot be had, is not a PNG image or is
// longer than kMaxSkinDownload (the body stops arriving there). At most `max_redirects` hops
// are followed (-1: the client's limit).
inline constexpr std::size_t kMaxSkinDownload = 256 * 1024;
std::optional<std::string> fetch_skin_data_uri(std::string_view url, int max_redirects = -1);

// What `ms_login` answers where it cannot show the sign-in page itself (browser mode): the
// address to open in the user's browser, and the start of the address that browser will end
// on, which the user pastes back.
struct MsSignInAddress {
    std::string sign_in_url;
    std::string redirect_prefix;
};
QUARN_RECORD(MsSignInAddress, sign_in_url, redirect_prefix)

}  // namespace quarn::auth
