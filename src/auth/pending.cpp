// Bodies that are not built yet answer honestly that they are missing.
#include "auth/commands.hpp"
#include "util/pending.hpp"

namespace quarn::auth {

Result<Account> create_offline_account(std::string) { return not_implemented("create_offline_account"); }
Result<Account> ms_login(App&) { return not_implemented("ms_login"); }
Result<json> ygg_login(std::string, std::string, std::string) { return not_implemented("ygg_login"); }
Result<Account> ygg_select_profile(std::string, std::string, std::string, std::string, std::string, std::string) {
    return not_implemented("ygg_select_profile");
}
Result<Account> refresh_account(Account) { return not_implemented("refresh_account"); }
Result<json> skin_ctl(json) { return not_implemented("skin_ctl"); }

}  // namespace quarn::auth
