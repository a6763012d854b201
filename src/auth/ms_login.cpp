// The Microsoft sign-in command. The player signs in on Microsoft's own page; the launcher only
// sees the address Microsoft sends the browser to at the end, which carries the authorization
// code. The window front door shows that page in a sign-in window of its own and catches the
// address there; where no such window can open (browser mode), the first call answers the
// address to open and a second call brings back the address the user's browser ended on.
#include "auth/commands.hpp"
#include "auth/microsoft.hpp"
#include "util/endpoints.hpp"
#include "util/jobs.hpp"
#include "util/text.hpp"

namespace quarn::auth {

namespace {

// The sign-in page and the start of the address it ends on, where QUARN_ENDPOINTS sends the
// Microsoft account's host (the real addresses without it).
Result<SignInPage> ms_sign_in_page() {
    return SignInPage{
        .label = "ms-login",
        .title = "微软正版账号登录 — 我的世界夸恩",
        .address = QUARN_TRY(endpoints::apply_override(ms_authorize_address())),
        .redirect = QUARN_TRY(endpoints::apply_override(ms_redirect_address())),
        .width = 500,
        .height = 650,
    };
}

// The code from the address the sign-in ended on (caught by the window, or pasted back).
Result<std::string> code_from_end(std::string_view address, const SignInPage& page) {
    address = trim_unicode(address);
    // Where QUARN_ENDPOINTS moves the host, the page ends at the moved address.
    if (!address.starts_with(ms_redirect_address()) && !address.starts_with(page.redirect))
        return fail("粘贴的地址不是微软登录完成后的地址（应以 " + ms_redirect_address() + " 开头）");
    return code_from_redirect(address);
}

Result<std::string> code_from_window(const Result<std::string>& shown, const SignInPage& page) {
    if (shown) return code_from_end(*shown, page);
    const Error& e = shown.error();
    // A front door that says why the sign-in ended (no address was typed) keeps its words.
    if (e.kind == ErrorKind::cancelled)
        return fail(e.message.empty() ? "已关闭登录窗口" : e.message, ErrorKind::cancelled);
    if (e.message.empty()) return fail("登录窗口已中断");
    return std::unexpected(e);
}

}  // namespace

Result<MsLoginAnswer> ms_login(App& app, std::optional<std::string> redirect) {
    const SignInPage page = QUARN_TRY(ms_sign_in_page());
    std::string code;
    if (redirect) {
        code = QUARN_TRY(code_from_end(*redirect, page));
    } else {
        auto shown = app.show_sign_in(page);
        if (!shown) return MsSignInAddress{page.address, page.redirect};
        code = QUARN_TRY(code_from_window(*shown, page));
    }
    const Job job(app);
    job.log(Level::info, "已获取微软授权码，正在验证正版档案…");
    const json reply = QUARN_TRY(post_ms_token(ms_code_form(code)));
    Account account = QUARN_TRY(finish_ms_login(reply, nullptr));
    job.log(Level::success, "微软正版登录成功：" + account.username);
    return account;
}

}  // namespace quarn::auth
