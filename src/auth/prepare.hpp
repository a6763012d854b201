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

// Where a game root keeps the authlib-injector agent.
std::filesystem::path authlib_injector_jar(const std::filesystem::path& root);

// The JVM options that load authlib-injector for the Yggdrasil API root `api_root`: the agent
// (fetched and checked first when needed, its address asked of the job's download source) and,
// when the API root answers with a JSON document, that document for the agent to start with.
Result<std::vector<std::string>> ensure_authlib_injector(Job& job, const std::filesystem::path& root,
                                                         std::string_view api_root);

}  // namespace quarn::auth
