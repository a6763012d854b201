// Bodies that are not built yet answer honestly that they are missing.
#include "auth/commands.hpp"
#include "auth/prepare.hpp"
#include "auth/skin.hpp"
#include "util/pending.hpp"

namespace quarn::auth {

Result<Account> ms_login(App&) { return not_implemented("ms_login"); }
Result<json> ygg_login(std::string, std::string, std::string) { return not_implemented("ygg_login"); }
Result<Account> ygg_select_profile(std::string, std::string, std::string, std::string, std::string, std::string) {
    return not_implemented("ygg_select_profile");
}
Result<Account> refresh_account(Account) { return not_implemented("refresh_account"); }
Result<SkinFile> load_skin_file(SkinFileReq) { return not_implemented("skin_ctl"); }
Result<MojangSkin> fetch_mojang_skin(MojangSkinReq) { return not_implemented("skin_ctl"); }
Result<SkinChange> apply_skin(SkinApplyReq) { return not_implemented("skin_ctl"); }
Result<SkinChange> reset_skin(SkinResetReq) { return not_implemented("skin_ctl"); }

// Seams of the launch: online renewal and authlib-injector come with the sign-in work.
Result<Account> renew_online_account(const Account&) { return not_implemented("refresh_account"); }
Result<std::vector<std::string>> ensure_authlib_injector(Job&, const std::filesystem::path&, std::string_view,
                                                         std::string_view) {
    return not_implemented("authlib-injector");
}

}  // namespace quarn::auth
