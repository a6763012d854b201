// Microsoft sign-in and renewal against loopback fakes of the token endpoints, Xbox Live,
// XSTS and Minecraft services.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "auth/commands.hpp"
#include "auth/microsoft.hpp"
#include "auth/prepare.hpp"
#include "support/env.hpp"
#include "support/fake_accounts.hpp"
#include "util/base64.hpp"

namespace quarn::auth {
namespace {

using test::FakeMicrosoft;
using test::FakeResponse;

// A front door whose sign-in page ends as the test says (none: it cannot show one).
class SignInApp final : public App {
public:
    // Decides how the sign-in page ends. Left empty, show_sign_in returns nullopt, which is the
    // front door that cannot show a page, and ms_login then hands back the address for a browser
    // instead of signing in.
    std::function<std::optional<Result<std::string>>(const SignInPage&)> sign_in;
    // The last page show_sign_in was asked for, kept so tests can check its label, size, address
    // and redirect; it stays empty until show_sign_in is called.
    std::optional<SignInPage> shown;

    // Records every event in arrival order. emit and log_lines both hold mutex_, so reading the
    // log never overlaps an event being pushed.
    void emit(std::string_view event, const json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events.push_back({std::string(event), payload});
    }
    void request_exit() noexcept override {}
    std::optional<Result<std::string>> show_sign_in(const SignInPage& page) override {
        shown = page;
        return sign_in ? sign_in(page) : std::nullopt;
    }
    // Flattens only the "log" events into "level text"; for example, level info with text X
    // becomes "info X". All other events are skipped.
    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events)
            if (name == "log") out.push_back(payload["level"].get<std::string>() + " " + payload["text"].get<std::string>());
        return out;
    }
    std::vector<std::pair<std::string, json>> events;

private:
    std::mutex mutex_;
};

// Each test gets a fresh fake of every service plus an override pointing the code under test at
// it. ms_ serves all paths from one server, and at() filters what it received.
class MicrosoftTest : public ::testing::Test {
protected:
    // Clears proxy settings through env_ before each test body, so no request depends on the
    // machine's proxy configuration.
    MicrosoftTest() { env_.without_proxies(); }

    // Returns the requests the shared fake received at exactly this path, in logged order. It
    // covers everything since the last clear_log.
    std::vector<test::FakeRequest> at(std::string_view path) const {
        std::vector<test::FakeRequest> out;
        for (auto& r : ms_.server().requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // A Microsoft account as if saved earlier. An expires_at of 1, one second after the epoch, is
    // long past, so it is due for renewal; its profile fields show whether a renewal kept or
    // replaced them.
    Account stored() const {
        Account a;
        a.id = "ms:0123456789abcdef0123456789abcdef";
        a.kind = "microsoft";
        a.username = "Stored";
        a.uuid = "0123456789abcdef0123456789abcdef";
        a.access_token = "old-mc-token";
        a.refresh_token = "stored-refresh";
        a.expires_at = 1;
        a.skin = "data:image/png;base64,b2xk";
        a.skin_model = "classic";
        return a;
    }

    // Members are built in declaration order, so ms_ exists before override_ reads its endpoint
    // map. They are destroyed in reverse, so the override ends before the fake server and env_
    // goes last.
    test::ScopedEnv env_;
    FakeMicrosoft ms_;
    test::EndpointOverride override_{ms_.endpoint_map()};
};

TEST_F(MicrosoftTest, SignsInFromAnAuthorizationCodeToAnAccount) {
    SignInApp app;
    const std::uint64_t before = unix_now_secs();
    // The pasted address has surrounding spaces and an extra lc member, and both are ignored. %2B
    // decodes to +, so the code is M.C5+abc, which the form body below encodes back as M.C5%2Babc.
    auto r = ms_login(app, "  https://login.live.com/oauth20_desktop.srf?code=M.C5%2Babc&lc=2052 ");
    ASSERT_TRUE(r) << r.error().message;
    const Account a = read_json<Account>(json(*r)).value();
    // The id is "ms:" followed by the fake profile's undashed UUID.
    EXPECT_EQ(a.id, "ms:069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(a.kind, "microsoft");
    EXPECT_EQ(a.username, FakeMicrosoft::profile_name);
    EXPECT_EQ(a.uuid, "069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(a.access_token, FakeMicrosoft::mc_access);
    EXPECT_EQ(a.refresh_token, FakeMicrosoft::ms_refresh);
    ASSERT_TRUE(a.expires_at);
    // The expiry is 86400 seconds after the exchange, less 300. Reading the clock before and after
    // the call bounds it: before=1000 and a one-second call allow 87100 to 87101.
    EXPECT_GE(*a.expires_at, before + 86400 - 300);
    EXPECT_LE(*a.expires_at, unix_now_secs() + 86400 - 300);
    // The skin is fetched from the fake and inlined as a base64 PNG data URI.
    EXPECT_EQ(a.skin, "data:image/png;base64," + base64_encode(ms_.skin_png()));
    EXPECT_EQ(a.skin_model, "slim");  // the ACTIVE skin, its variant in any letter case
    EXPECT_FALSE(a.ygg_server);

    // What each service was sent.
    const auto token = at("/live/oauth20_token.srf");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].body,
              "client_id=00000000402b5328&code=M.C5%2Babc&grant_type=authorization_code&redirect_uri="
              "https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // A first exchange that succeeds never reaches the identity-platform token endpoint.
    EXPECT_EQ(at("/identity/consumers/oauth2/v2.0/token").size(), 0u);
    const auto xbl = at("/xbl/user/authenticate");
    ASSERT_EQ(xbl.size(), 1u);
    EXPECT_EQ(xbl[0].body,
              R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"ms-access-token","SiteName":"user.auth.xboxlive.com"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    const auto xsts = at("/xsts/xsts/authorize");
    ASSERT_EQ(xsts.size(), 1u);
    EXPECT_EQ(xsts[0].body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    const auto login = at("/mc/authentication/login_with_xbox");
    ASSERT_EQ(login.size(), 1u);
    // The identity token joins the Xbox user hash and the XSTS token in the form XBL3.0
    // x=<uhs>;<token>.
    EXPECT_EQ(login[0].body, R"({"identityToken":"XBL3.0 x=uhs-1234;xsts-token"})");

    // Exactly two log lines: one when the authorization code is in hand and verification starts,
    // and a success line naming the profile.
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"info 已获取微软授权码，正在验证正版档案…",
                                                         "success 微软正版登录成功：Notch2"}));
}

TEST_F(MicrosoftTest, TheSignInPageIsShownWhereTheFrontDoorCanAndHandedOutWhereItCannot) {
    // The window front door: the page starts at the authorization address and ends at the redirect.
    SignInApp window;
    // This front door ends the page at its redirect with a code, as a window would after the user
    // signs in.
    window.sign_in = [](const SignInPage& page) -> std::optional<Result<std::string>> {
        return Result<std::string>(page.redirect + "?code=from-window");
    };
    ASSERT_TRUE(ms_login(window, std::nullopt));
    ASSERT_TRUE(window.shown);
    // The label, title and 500×650 size are fixed for every sign-in page.
    EXPECT_EQ(window.shown->label, "ms-login");
    EXPECT_EQ(window.shown->title, "微软正版账号登录 — 我的世界夸恩");
    EXPECT_EQ(window.shown->width, 500);
    EXPECT_EQ(window.shown->height, 650);
    // QUARN_ENDPOINTS sends the page where it sends the Microsoft account's host.
    EXPECT_EQ(window.shown->address,
              ms_.server().url("/live/oauth20_authorize.srf?client_id=00000000402b5328&response_type=code&scope="
                               "service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL&redirect_uri="
                               "https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&prompt=select_account"));
    // The redirect also follows the override, so the end of sign-in is recognised on the fake's
    // host.
    EXPECT_EQ(window.shown->redirect, ms_.server().url("/live/oauth20_desktop.srf"));
    // The code the window ended with is the one exchanged, as a middle member of the form body.
    EXPECT_NE(at("/live/oauth20_token.srf").at(0).body.find("&code=from-window&"), std::string::npos);

    // Browser mode: the address for the user's browser, and nothing sent anywhere.
    SignInApp browser;
    // Cleared so the emptiness check below sees only browser-mode traffic and not the window run's
    // requests.
    ms_.server().clear_log();
    auto address = ms_login(browser, std::nullopt);
    ASSERT_TRUE(address);
    // With no sign_in, the result is the same page address and redirect as a JSON object, for the
    // caller to open in a browser and to match pasted addresses against.
    EXPECT_EQ(json(*address), json({{"sign_in_url", window.shown->address}, {"redirect_prefix", window.shown->redirect}}));
    EXPECT_TRUE(ms_.server().requests().empty());
    EXPECT_TRUE(browser.log_lines().empty());
}

TEST_F(MicrosoftTest, HowTheSignInPageEndsDecidesTheOutcome) {
    const std::string redirect = "https://login.live.com/oauth20_desktop.srf";
    // end is what the window ended with (a failure) or what was pasted (an address); message and
    // kind are the expected error.
    struct Case {
        std::string name;
        Result<std::string> end;
        std::string message;
        ErrorKind kind;
    };
    // An empty cancelled failure reads as a closed window, while a cancelled failure with text
    // keeps that text. An empty failure of another kind reads as an interrupted window.
    // access_denied and any other error are refused with different messages. A redirect without a
    // query, or with the code after #, is cancelled, because the code must be in the query. A
    // different page is refused with a message quoting the expected prefix.
    const std::vector<Case> cases = {
        {"closed", fail("", ErrorKind::cancelled), "已关闭登录窗口", ErrorKind::cancelled},
        {"nothing typed", fail("没有收到登录完成后的地址（输入已结束）", ErrorKind::cancelled),
         "没有收到登录完成后的地址（输入已结束）", ErrorKind::cancelled},
        {"lost", fail(""), "登录窗口已中断", ErrorKind::other},
        {"declined", redirect + "?error=access_denied&error_description=The+user+has+denied%20access",
         "已拒绝微软登录授权", ErrorKind::refused},
        {"error only", redirect + "?error=server_error", "微软登录页没有给出授权", ErrorKind::refused},
        {"no query", redirect, "已取消微软登录授权", ErrorKind::cancelled},
        {"code after #", redirect + "?lc=1#code=abc", "已取消微软登录授权", ErrorKind::cancelled},
        {"another page", "https://login.live.com/ppsecure/post.srf?code=abc",
         "粘贴的地址不是微软登录完成后的地址（应以 " + redirect + " 开头）", ErrorKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure is how the window ends; an address is pasted back as from a browser.
        SignInApp app;
        app.sign_in = [&](const SignInPage&) { return std::optional(c.end); };
        // Successes are passed in as pasted addresses. Failures can only come from the window, so
        // ms_login is called with nullopt to make it ask app.
        auto r = c.end ? ms_login(app, *c.end) : ms_login(app, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, c.kind);
        // Microsoft's own English is kept for the log, never shown.
        if (c.name == "declined") {
            // error_description is decoded, with + and %20 both becoming spaces, and is kept in
            // detail rather than in the message.
            EXPECT_EQ(r.error().detail, "The user has denied access");
        }
    }
    // No case reaches any service: the outcome comes from how the page ended alone.
    EXPECT_TRUE(ms_.server().requests().empty());
}

TEST_F(MicrosoftTest, EachStepRefusesWithItsOwnMessage) {
    struct Case {
        std::string name;
        std::string path;
        FakeResponse reply;
        std::string message;
    };
    // XSTS refusals carry their reason in XErr with HTTP 401. Each known code has its own message,
    // and any other code is quoted, with 0 when XErr is absent.
    const auto xerr = [](std::uint64_t code) { return FakeResponse::json({{"Identity", "0"}, {"XErr", code}}, 401); };
    // Each case replaces one service's reply while the steps before it succeed, so the message
    // shows which step failed. invalid_grant at the token exchange asks the user to sign in again,
    // while other token errors quote Microsoft's description.
    const std::vector<Case> cases = {
        {"invalid grant", "/live/oauth20_token.srf",
         FakeResponse::json({{"error", "invalid_grant"}, {"error_description", "expired"}}, 400),
         "微软正版授权已过期，请点击右上角头像在「微软正版」中重新登录一次"},
        {"code refused", "/live/oauth20_token.srf",
         FakeResponse::json({{"error", "invalid_request"}, {"error_description", "The code is malformed."}}, 400),
         "微软令牌交换失败（The code is malformed.）"},
        {"token page not JSON", "/live/oauth20_token.srf", FakeResponse::text("<html>oops</html>", 200),
         "login.live.com 返回的内容无法识别"},
        {"no Microsoft token", "/live/oauth20_token.srf", FakeResponse::json({{"token_type", "bearer"}}),
         "缺少微软 access_token"},
        {"Xbox refuses every ticket", "/xbl/user/authenticate", FakeResponse::with_status(401),
         "Xbox Live 认证失败 (HTTP 401 Unauthorized)"},
        {"Xbox without user hash", "/xbl/user/authenticate", FakeResponse::json({{"Token", "t"}}), "XBL 响应缺少 uhs"},
        {"no Xbox profile", "/xsts/xsts/authorize", xerr(2148916233),
         "该微软账号尚未注册 Xbox 个人资料，请先访问 xbox.com 完成注册"},
        {"region", "/xsts/xsts/authorize", xerr(2148916235), "该微软账号所在地区不支持 Xbox Live 服务"},
        {"minor", "/xsts/xsts/authorize", xerr(2148916238), "未成年微软账号需由家长加入家庭组并开启多人游戏权限"},
        {"other XErr", "/xsts/xsts/authorize", xerr(2148916227), "XSTS 验证失败 (错误码 2148916227)"},
        {"no XErr", "/xsts/xsts/authorize", FakeResponse::json(json::object(), 401), "XSTS 验证失败 (错误码 0)"},
        {"no XSTS token", "/xsts/xsts/authorize", FakeResponse::json(json::object()), "缺少 XSTS Token"},
        {"Minecraft login refused", "/mc/authentication/login_with_xbox", FakeResponse::with_status(429),
         "Minecraft 服务登录失败: api.minecraftservices.com 暂时拒绝了请求（HTTP 429 请求过于频繁，请稍后再试）"},
        {"no Minecraft token", "/mc/authentication/login_with_xbox", FakeResponse::json({{"expires_in", 5}}),
         "缺少 Minecraft access_token"},
        {"no Java Edition", "/mc/minecraft/profile", FakeResponse::json({{"error", "NOT_FOUND"}}, 404),
         "该微软账号尚未拥有 Minecraft Java 版（或尚未在官网创建角色名）"},
        {"profile down, no account to stand in", "/mc/minecraft/profile", FakeResponse::with_status(503),
         "获取正版角色档案失败: api.minecraftservices.com 服务器出错（HTTP 503 服务暂时不可用）"},
        {"profile without name", "/mc/minecraft/profile", FakeResponse::json({{"id", "abc"}}), "获取正版角色名称失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case, so a reply swapped in for one path cannot leak into the next
        // case; ov sends the services to it while the case runs.
        FakeMicrosoft ms;
        test::EndpointOverride ov(ms.endpoint_map());
        ms.server().on(c.path, c.reply);
        SignInApp app;
        auto r = ms_login(app, "https://login.live.com/oauth20_desktop.srf?code=abc");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        // No token, and not the authorization code, may appear in a message shown to the user.
        for (std::string_view secret : {FakeMicrosoft::ms_access, FakeMicrosoft::xbl_token, FakeMicrosoft::xsts_token,
                                        FakeMicrosoft::mc_access, std::string_view("code=abc")})
            EXPECT_EQ(r.error().message.find(secret), std::string::npos) << secret;
        // The failed exchange sends only the first line.
        EXPECT_EQ(app.log_lines(), std::vector<std::string>{"info 已获取微软授权码，正在验证正版档案…"});
        EXPECT_EQ(ms.server().count("/identity/consumers/oauth2/v2.0/token"), 0u);  // a code is never sent there
    }
}

TEST_F(MicrosoftTest, XboxLiveTriesTheTicketFormsInTurn) {
    // The first reply refuses with 400 and the second accepts; script serves them in that order.
    ms_.server().script("/xbl/user/authenticate",
                        {FakeResponse::with_status(400),
                         FakeResponse::json({{"Token", "xbl-2"}, {"DisplayClaims", {{"xui", {{{"uhs", "h"}}}}}}})});
    auto r = xbl_authenticate("tok");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (std::pair<std::string, std::string>{"xbl-2", "h"}));
    const auto sent = at("/xbl/user/authenticate");
    // Exactly two attempts are made: the bare token, then the same token prefixed with t=. The
    // first form that succeeds ends the tries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].body)["Properties"]["RpsTicket"], "tok");
    EXPECT_EQ(json::parse(sent[1].body)["Properties"]["RpsTicket"], "t=tok");
}

TEST_F(MicrosoftTest, RenewalUsesTheRefreshTokenAndFallsBackToTheIdentityPlatform) {
    // The first endpoint refuses with an error other than invalid_grant, so renewal tries the
    // identity platform, whose reply has an access token but no refresh token.
    ms_.server().on("/live/oauth20_token.srf", FakeResponse::json({{"error", "invalid_scope"}}, 400));
    ms_.server().on("/identity/consumers/oauth2/v2.0/token", FakeResponse::json({{"access_token", "ms-2"}}));
    auto r = refresh_ms_account(stored());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->refresh_token, "stored-refresh");  // the reply carried none
    EXPECT_EQ(r->access_token, FakeMicrosoft::mc_access);
    const auto second = at("/identity/consumers/oauth2/v2.0/token");
    ASSERT_EQ(second.size(), 1u);
    // The fallback sends the stored refresh token with a different scope from the first
    // endpoint's.
    EXPECT_EQ(second[0].body,
              "client_id=00000000402b5328&refresh_token=stored-refresh&grant_type=refresh_token&scope="
              "XboxLive.signin%20offline_access");

    // Both endpoints refuse: the second one's words.
    ms_.server().on("/identity/consumers/oauth2/v2.0/token",
                    FakeResponse::json({{"error", "unauthorized_client"}, {"error_description", "second says no"}}, 400));
    EXPECT_EQ(refresh_ms_account(stored()).error().message, "微软令牌交换失败（second says no）");
    // "invalid_grant" at the first endpoint ends it there.
    ms_.server().on("/live/oauth20_token.srf", FakeResponse::json({{"error", "invalid_grant"}}, 400));
    ms_.server().clear_log();
    EXPECT_EQ(refresh_ms_account(stored()).error().message,
              "微软正版授权已过期，请点击右上角头像在「微软正版」中重新登录一次");
    // clear_log above leaves only this call's requests, so zero here shows the fallback was
    // skipped.
    EXPECT_EQ(at("/identity/consumers/oauth2/v2.0/token").size(), 0u);

    Account never_issued = stored();
    never_issued.refresh_token.reset();
    // Without a refresh token, the renewal fails with a message that only says the login has
    // expired.
    EXPECT_EQ(refresh_ms_account(never_issued).error().message, "微软登录已过期，请重新登录");
}

TEST_F(MicrosoftTest, AProfileServiceOutageKeepsThePreviousAccountButA404DoesNot) {
    ms_.server().on("/mc/minecraft/profile", FakeResponse::with_status(503));
    // A 503 from the profile service during renewal is not fatal: the identity and skin stay as
    // stored, while the tokens are the new ones.
    auto kept = refresh_ms_account(stored());
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->uuid, stored().uuid);
    EXPECT_EQ(kept->username, "Stored");
    EXPECT_EQ(kept->skin, stored().skin);
    EXPECT_EQ(kept->skin_model, "classic");
    EXPECT_EQ(kept->access_token, FakeMicrosoft::mc_access);  // the new tokens
    EXPECT_EQ(kept->refresh_token, FakeMicrosoft::ms_refresh);

    // A 404 means there is no Java Edition profile, so the renewal fails instead of keeping the
    // stored data.
    ms_.server().on("/mc/minecraft/profile", FakeResponse::with_status(404));
    EXPECT_EQ(refresh_ms_account(stored()).error().message,
              "该微软账号尚未拥有 Minecraft Java 版（或尚未在官网创建角色名）");
}

TEST_F(MicrosoftTest, AnAccountIsRenewedOnlyOnceItsTokenHasExpired) {
    Account current = stored();
    // Ten seconds still to run counts as fresh: the account comes back unchanged and no request is
    // made.
    current.expires_at = unix_now_secs() + 10;
    auto same = ensure_account_fresh(current);
    ASSERT_TRUE(same);
    EXPECT_EQ(json(*same), json(current));
    EXPECT_TRUE(ms_.server().requests().empty());

    // Expired, the renewal fails, but the game token is still accepted: one more hour.
    ms_.server().on("/live/oauth20_token.srf", FakeResponse::json({{"error", "invalid_grant"}}, 400));
    // The refresh fails with invalid_grant, but the profile check with the old game token
    // succeeds, so that token is kept.
    ms_.server().on("/mc/minecraft/profile", FakeResponse::json({{"id", "x"}, {"name", "y"}}));
    auto extended = ensure_account_fresh(stored());
    ASSERT_TRUE(extended) << extended.error().message;
    EXPECT_EQ(extended->access_token, "old-mc-token");
    // The extension is an hour from now. Bounds of 3599 and 3600 seconds allow the clock to tick
    // between the call and these reads.
    EXPECT_GE(*extended->expires_at, unix_now_secs() + 3599);
    EXPECT_LE(*extended->expires_at, unix_now_secs() + 3600);

    // The token is no longer accepted either: the renewal's message.
    ms_.server().on("/mc/minecraft/profile", FakeResponse::with_status(401));
    // With the profile check also refused with 401, the renewal's own error is what is returned.
    EXPECT_EQ(ensure_account_fresh(stored()).error().message,
              "微软正版授权已过期，请点击右上角头像在「微软正版」中重新登录一次");
}

TEST_F(MicrosoftTest, ATokenStillValidAsksOnlyWhenThereIsAToken) {
    // An empty string, spaces only, and "0" are treated as no token and never sent.
    for (const char* blank : {"", "  ", "0"}) EXPECT_FALSE(mc_token_still_valid(blank)) << blank;
    EXPECT_TRUE(ms_.server().requests().empty());
    EXPECT_FALSE(mc_token_still_valid(" 0"));  // sent, and refused by the fake
    // Only " 0" reached the server, as a single profile request.
    EXPECT_EQ(ms_.server().count("/mc/minecraft/profile"), 1u);
    // The fake's own game token is accepted.
    EXPECT_TRUE(mc_token_still_valid(FakeMicrosoft::mc_access));
}

TEST_F(MicrosoftTest, SkinImagesAreCappedWhileTheyArriveAndMustBePng) {
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8);
    // exact is exactly kMaxSkinDownload bytes, signature included, the largest size accepted;
    // "over" is one byte more.
    const std::string exact = png + std::string(kMaxSkinDownload - png.size(), 'p');
    ms_.server().on("/tex/texture/exact", FakeResponse::bytes(exact));
    ms_.server().on("/tex/texture/over", FakeResponse::bytes(exact + "p"));
    // An image/png content type does not rescue bytes that lack the PNG signature: the check is
    // made on the bytes.
    ms_.server().on("/tex/texture/page", FakeResponse::bytes("<html>a login page</html>", "image/png"));
    // 4 << 20 is 4194304 bytes of padding after the signature.
    auto huge = FakeResponse::bytes(png + std::string(4 << 20, 'p'));
    huge.no_length = true;  // no length to refuse it by: only the cap while it streams stops it
    ms_.server().on("/tex/texture/endless", huge);
    // The texture host's address; the override routes it to the fake's /tex paths.
    const std::string base = "http://textures.minecraft.net/texture/";
    EXPECT_EQ(fetch_skin_data_uri(base + "exact"), "data:image/png;base64," + base64_encode(exact));
    // "missing" has no route on the fake, so its fetch fails as well.
    for (const char* name : {"over", "endless", "missing", "page"}) EXPECT_FALSE(fetch_skin_data_uri(base + name)) << name;
}

// The first member with the name wins, so a later code=second is never read.
TEST(QueryParam, ReadsTheFirstMemberOfThatName) {
    struct Case {
        std::string address, name;
        std::optional<std::string> value;
    };
    // %2B gives +, but a literal + stays + rather than becoming a space. Only valid %XX escapes
    // decode, so in 100%25%zz%4 only %25 becomes %. Names are case-sensitive. A member without =
    // is skipped, and code= gives an empty string. Anything after # is ignored. Decoded bytes must
    // form UTF-8: %FF alone fails, while %E4%BD%A0 gives one character.
    const std::vector<Case> cases = {
        {"https://x/p?code=a%2Bb&code=second", "code", "a+b"},
        {"https://x/p?error_description=two%20words", "error_description", "two words"},
        {"https://x/p?code=a+b", "code", "a+b"},
        {"https://x/p?code=100%25%zz%4", "code", "100%%zz%4"},
        {"https://x/p?Code=a", "code", std::nullopt},
        {"https://x/p?flag&code=", "code", ""},
        {"https://x/p?a=1#code=2", "code", std::nullopt},
        {"https://x/p", "code", std::nullopt},
        {"https://x/p?code=%FF", "code", std::nullopt},
        {"https://x/p?code=%E4%BD%A0", "code", "你"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.address, c.name), c.value) << c.address;
}

}  // namespace
}  // namespace quarn::auth
