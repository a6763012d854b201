#pragma once
// Getting an account ready for a launch: renewed or rebuilt, and the JVM options its kind needs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account.hpp"
#include "util/jobs.hpp"

namespace quarn::auth {

// A usable copy of the account: Microsoft and Yggdrasil accounts are renewed with their
// services; every other kind is rebuilt as an offline account from its player name, keeping
// its skin. The given account is never changed.
Result<Account> ensure_account_fresh(const Account& account);

// The renewal of a Microsoft or Yggdrasil account with its service.
Result<Account> renew_online_account(const Account& account);

// The JVM options that load authlib-injector for the Yggdrasil API root `api_root`.
Result<std::vector<std::string>> ensure_authlib_injector(Job& job, const std::filesystem::path& root,
                                                         std::string_view api_root, std::string_view source);

}  // namespace quarn::auth
