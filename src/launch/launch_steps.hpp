#pragma once
// Decisions of the launch that stand on their own.

#include <cstdint>
#include <functional>

#include "auth/account.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::launch {

using AccountRenewal = std::function<Result<auth::Account>(const auth::Account&)>;

// The account the game gets: what `renew` makes of it, or, when a Microsoft or Yggdrasil
// account cannot be renewed but has a uuid and a name, the cached account (after a "warn"
// line; a blank token becomes "0"). Otherwise the renewal's message.
Result<auth::Account> account_for_launch(Job& job, const auth::Account& given, const AccountRenewal& renew);

// "javaVersion"."majorVersion" when it is a non-negative whole number (its low 32 bits), else 8.
std::uint32_t required_java_major(const json& doc);

}  // namespace quarn::launch
