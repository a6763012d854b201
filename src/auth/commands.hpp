#pragma once
// Command bodies of accounts and skins.

#include <optional>
#include <string>
#include <variant>

#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "auth/yggdrasil.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::auth {

Result<Account> create_offline_account(std::string username);
// A Microsoft sign-in. Without `redirect`, a front door that can show the sign-in page does so
// and the answer is the account; any other answers the `MsSignInAddress` for the user's own
// browser. With `redirect` (the address that browser ended on, pasted back), the sign-in ends
// with it and the answer is the account.
using MsLoginAnswer = std::variant<Account, MsSignInAddress>;
Result<MsLoginAnswer> ms_login(App& app, std::optional<std::string> redirect);
// The account (step "done"), or the characters to choose from (step "choose_profile").
using YggLoginResult = std::variant<YggDone, YggChoice>;
Result<YggLoginResult> ygg_login(std::string server, std::string username, std::string password);
Result<Account> ygg_select_profile(std::string api_root, std::string server_name, std::string access_token,
                                   std::string client_token, std::string profile_id, std::string profile_name);
Result<Account> refresh_account(Account account);
// Each action answers its own record; `skin_actions` holds them by row.
Result<json> skin_ctl(json req);

}  // namespace quarn::auth
