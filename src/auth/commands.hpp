#pragma once
// Command bodies of accounts and skins.

#include <string>

#include "auth/account.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::auth {

Result<Account> create_offline_account(std::string username);
Result<Account> ms_login(App& app);
Result<json> ygg_login(std::string server, std::string username, std::string password);
Result<Account> ygg_select_profile(std::string api_root, std::string server_name, std::string access_token,
                                   std::string client_token, std::string profile_id, std::string profile_name);
Result<Account> refresh_account(Account account);
Result<json> skin_ctl(json req);

}  // namespace quarn::auth
