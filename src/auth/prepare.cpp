#include "auth/prepare.hpp"

#include "auth/commands.hpp"

namespace quarn::auth {

Result<Account> ensure_account_fresh(const Account& account) {
    if (account.kind == "microsoft" || account.kind == "yggdrasil") return renew_online_account(account);
    auto rebuilt = create_offline_account(account.username);
    if (!rebuilt) return rebuilt;
    rebuilt->skin = account.skin;
    rebuilt->skin_model = account.skin_model;
    return rebuilt;
}

}  // namespace quarn::auth
