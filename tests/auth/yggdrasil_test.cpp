// Yggdrasil skin sites: the API root, sign-in with the choice of a character, keeping the token
// valid, and skin upload and reset, against a fake site on loopback.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "auth/commands.hpp"
#include "auth/prepare.hpp"
#include "auth/skin.hpp"
#include "auth/yggdrasil.hpp"
#include "support/env.hpp"
#include "support/fake_accounts.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/failure.hpp"

namespace quarn::auth {
namespace {

using test::FakeResponse;
using test::FakeYggdrasil;

// Both ids are dashed. Sign-in lists them without dashes, and the skin upload path uses the
// undashed form.
const std::vector<FakeYggdrasil::Profile> kTwo = {{"4a7c0c3e-1b2d-4e5f-8a9b-0c1d2e3f4a5b", "Alice"},
                                                  {"9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", "Bob"}};

class YggdrasilTest : public ::testing::Test {
protected:
    YggdrasilTest() { env_.without_proxies(); }

    // The site's bare base address, as a user would type it, with no API path.
    std::string typed() const { return site_.server().base(); }

    // Signing in to a site with two characters stops at the choose step, so this binds the first
    // one to get a complete account. EXPECT is used rather than ASSERT because gtest's ASSERT
    // macros can only return from functions returning void.
    Account signed_in() {
        auto r = ygg_login(typed(), site_.username, site_.password);
        EXPECT_TRUE(r) << r.error().message;
        auto chosen = ygg_select_profile(json(*r)["api_root"], json(*r)["server_name"], json(*r)["access_token"],
                                         json(*r)["client_token"], kTwo[0].id, kTwo[0].name);
        EXPECT_TRUE(chosen) << chosen.error().message;
        return *chosen;
    }

    test::ScopedEnv env_;
    FakeYggdrasil site_{kTwo};
};

TEST_F(YggdrasilTest, TheApiRootComesFromTheAddressAndTheSitesHeader) {
    const std::string base = site_.server().base();
    const std::string api = base + "/api/yggdrasil";
    for (const std::string& input : {"  " + base + "/// ", api, api + "/"}) {
        SCOPED_TRACE(input);
        // The log is cleared for each input so that exactly two requests can be counted.
        site_.server().clear_log();
        auto r = resolve_ygg_api(input);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, (std::pair<std::string, std::string>{api, "测试皮肤站"}));
        // Once for the header (at what was typed, without blanks and trailing "/"), once for the document.
        const auto sent = site_.server().requests();
        ASSERT_EQ(sent.size(), 2u);
        // For the bare base, the header is read at "/" after the blanks and trailing slashes are
        // trimmed. For an API address, the header is read at that address itself.
        EXPECT_EQ(sent[0].path, input == api || input == api + "/" ? "/api/yggdrasil" : "/");
        EXPECT_EQ(sent[1].path, "/api/yggdrasil");
    }

    // No scheme: https. The preset site's address leads to the fake here.
    test::EndpointOverride ov({{"https://littleskin.cn", base}});
    // A name with no scheme gets https. The override sends the request to the fake, but the
    // resolved root keeps the https address.
    auto preset = resolve_ygg_api("littleskin.cn");
    ASSERT_TRUE(preset) << preset.error().message;
    EXPECT_EQ(preset->first, "https://littleskin.cn/api/yggdrasil");
}

TEST_F(YggdrasilTest, AnAddressThatIsNoAddressIsToldInTheUsersWords) {
    // An unparseable address is reported with the connect-failure prefix, the reason and the input
    // as typed.
    EXPECT_EQ(resolve_ygg_api("not a url").error().message, "连接皮肤站失败: 地址格式不正确：not a url");
}

TEST_F(YggdrasilTest, WhatTheApiRootAnswersDecidesTheNameOrTheRefusal) {
    auto& server = site_.server();
    const std::string base = server.base();
    server.on("/plain", FakeResponse::json({{"errorMessage", "not here"}}, 404));  // a JSON error document is accepted
    server.on("/html", FakeResponse::text("<html></html>"));
    server.on("/away", FakeResponse::json(json::object()).header("X-Authlib-Injector-API-Location", "http://other.example/api"));
    server.on("/protocol-relative", FakeResponse::json(json::object()).header("X-Authlib-Injector-API-Location", "//evil.example/api"));
    server.on("/bytes", FakeResponse::json(json::object()).header("X-Authlib-Injector-API-Location", "/api\x01"));

    // A 404 with a JSON body still counts as an API document. With no location header the typed
    // address is the root, and the fallback site name is used because the document names none.
    EXPECT_EQ(resolve_ygg_api(base + "/plain").value(), (std::pair<std::string, std::string>{base + "/plain", "外置皮肤站"}));
    // An HTML answer is not an API document; the refusal hints at the form of a correct address.
    EXPECT_EQ(resolve_ygg_api(base + "/html").error().message,
              "该地址不是有效的 Yggdrasil 外置登录 API（LittleSkin 请填 https://littleskin.cn/api/yggdrasil）");
    // A header value with a control byte is not read: the address stays.
    EXPECT_EQ(resolve_ygg_api(base + "/bytes").value().first, base + "/bytes");
    // The header may not move the API to plain http on another site.
    for (const char* path : {"/away", "/protocol-relative"}) {
        // Moving to plain http on another host, or to a protocol-relative address, is refused with
        // a message saying it was rejected for safety.
        auto r = resolve_ygg_api(base + path);
        ASSERT_FALSE(r) << path;
        EXPECT_NE(r.error().message.find("为安全起见已拒绝"), std::string::npos) << r.error().message;
    }
    // The server is destroyed when the lambda returns, so its port should have no listener. The
    // failure then comes from the connection and keeps the connect-failure prefix.
    const int closed_port = [] { test::FakeHttpServer gone; return gone.port(); }();
    auto unreachable = resolve_ygg_api("http://127.0.0.1:" + std::to_string(closed_port));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("连接皮肤站失败: ")) << unreachable.error().message;
}

TEST_F(YggdrasilTest, TheHeaderMayNameAnotherHttpsSite) {
    // A header naming another https host is followed, and its trailing slash is trimmed from the
    // root.
    site_.server().on("/", FakeResponse::json(json::object())
                               .header("X-Authlib-Injector-API-Location", "https://api.other.example/api/yggdrasil/"));
    test::EndpointOverride ov({{"https://api.other.example", site_.server().base()}});
    auto r = resolve_ygg_api(site_.server().base());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (std::pair<std::string, std::string>{"https://api.other.example/api/yggdrasil", "测试皮肤站"}));
}

TEST_F(YggdrasilTest, AnHttpsSiteCannotSendTheApiToPlainHttp) {
    // The site is known by an https address (mapped here); its header points to plain http.
    site_.server().on("/", FakeResponse::json(json::object())
                               .header("X-Authlib-Injector-API-Location", "http://secure.example/api/yggdrasil"));
    // Both schemes map to the fake, so the refusal comes from the downgrade rule, not from an
    // unreachable host. The API document is never fetched.
    test::EndpointOverride ov({{"https://secure.example", site_.server().base()}, {"http://secure.example", site_.server().base()}});
    auto r = resolve_ygg_api("secure.example");
    ASSERT_FALSE(r);
    EXPECT_EQ(site_.server().count("/api/yggdrasil"), 0u);
}

TEST_F(YggdrasilTest, APasswordIsNeverSentOverPlainHttpExceptToThisMachine) {
    test::EndpointOverride ov({{"http://skins.example", site_.server().base()}});
    // A non-loopback plain-http root is refused before sending. The loop then checks that no
    // request body anywhere carried the password.
    auto r = ygg_login("http://skins.example/api/yggdrasil", site_.username, site_.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "皮肤站地址不是 https，为保护密码已拒绝登录：http://skins.example/api/yggdrasil");
    EXPECT_TRUE(site_.api_requests("/authserver/authenticate").empty());
    for (const auto& sent : site_.server().requests())
        EXPECT_EQ(sent.body.find(site_.password), std::string::npos) << sent.path;
}

TEST_F(YggdrasilTest, TokensGoOnlyOverHttpsAndNeverToAnotherOrigin) {
    const Account a = signed_in();
    site_.server().clear_log();

    // A site known by a plain-http address elsewhere (mapped here): nothing is sent to it.
    test::EndpointOverride ov({{"http://skins.example", site_.server().base()}});
    const std::string plain = "http://skins.example/api/yggdrasil";
    // Binding a character and keeping an account fresh both refuse a plain-http root that is not
    // loopback, and nothing reaches the site.
    auto bound = ygg_select_profile(plain, "站", a.access_token, "ygg-client", kTwo[0].id, kTwo[0].name);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "皮肤站地址不是 https，为保护登录令牌已拒绝：" + plain);
    Account on_plain = a;
    on_plain.ygg_server = plain;
    auto fresh = ensure_account_fresh(on_plain);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message, "皮肤站地址不是 https，为保护登录令牌已拒绝：" + plain);
    EXPECT_TRUE(site_.server().requests().empty());

    // A 307 or 308 to another origin would re-send the password or the token there.
    test::FakeHttpServer elsewhere;
    elsewhere.otherwise([](const test::FakeRequest&) { return FakeResponse::json(json::object()); });
    // 307 and 308 keep the method and body, so following them would send the password or token to
    // the other server. Sign-in (authenticate), freshness (validate) and binding (refresh) must
    // all refuse, and elsewhere must see no request.
    site_.server().on("/api/yggdrasil/authserver/authenticate",
                      FakeResponse::redirect(elsewhere.url("/authenticate"), 307));
    site_.server().on("/api/yggdrasil/authserver/validate", FakeResponse::redirect(elsewhere.url("/validate"), 308));
    site_.server().on("/api/yggdrasil/authserver/refresh", FakeResponse::redirect(elsewhere.url("/refresh"), 307));
    const std::string refusal = "服务器要求把登录信息转交到另一个网站或不加密的地址，为保护账号已拒绝";
    auto login = ygg_login(typed(), site_.username, site_.password);
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().message.starts_with(refusal)) << login.error().message;
    auto renewed = ensure_account_fresh(a);
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().message.starts_with(refusal)) << renewed.error().message;
    auto chosen = ygg_select_profile(a.ygg_server.value(), "站", a.access_token, "ygg-client", kTwo[0].id, kTwo[0].name);
    ASSERT_FALSE(chosen);
    EXPECT_TRUE(chosen.error().message.starts_with(refusal)) << chosen.error().message;
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(YggdrasilTest, ASkinComesOnlyAsPngFromTheSitesOwnDomains) {
    const Account a = signed_in();
    // Sign-in already fetched the site's own texture, so a skin is set.
    ASSERT_TRUE(a.skin);  // the site's own texture, on its listed domain
    test::FakeHttpServer other;
    other.otherwise([this](const test::FakeRequest&) { return FakeResponse::bytes(site_.skin_png(), "image/png"); });
    // An https host not on the site's skin-domain list is mapped to other. A plain-http host is
    // mapped to the site itself, so its refusal can only come from the scheme.
    test::EndpointOverride ov({{"https://internal.example", other.base()}, {"http://textures.example", site_.server().base()}});
    site_.server().on("/textures/not-png", FakeResponse::bytes("<html>not an image</html>", "image/png"));
    const std::string id = replace_all(kTwo[0].id, "-", "");
    const std::string port = std::to_string(site_.server().port());
    const std::vector<std::pair<std::string, bool>> cases = {
        {site_.server().url("/textures/" + id), true},
        {"https://internal.example/skin.png", false},            // https, but not a skin domain
        {"http://localhost:" + port + "/textures/" + id, false},  // this machine under a name not listed
        {"http://textures.example/textures/" + id, false},       // plain http
        {site_.server().url("/textures/not-png"), false},        // listed, but not an image
    };
    // For each case the profile's textures property is replaced so that the skin URL points to
    // that case's address.
    for (const auto& [url, kept] : cases) {
        const json textures = {{"textures", {{"SKIN", {{"url", url}}}}}};
        site_.server().on("/api/yggdrasil/sessionserver/session/minecraft/profile/" + id,
                          FakeResponse::json({{"id", id},
                                              {"name", kTwo[0].name},
                                              {"properties", {{{"name", "textures"}, {"value", base64_encode(textures.dump())}}}}}));
        EXPECT_EQ(fetch_ygg_skin(a.ygg_server.value(), id).has_value(), kept) << url;
    }
    // The unlisted https host got no request at all; it is refused before any fetch.
    EXPECT_TRUE(other.requests().empty());

    // The textures' text is JSON from outside, read with its depth limit.
    const std::string deep = R"({"textures":{"SKIN":{"url":")" + site_.server().url("/textures/" + id) + R"("}},"x":)" +
                             std::string(300, '[') + std::string(300, ']') + "}";
    site_.server().on("/api/yggdrasil/sessionserver/session/minecraft/profile/" + id,
                      FakeResponse::json({{"id", id},
                                          {"name", kTwo[0].name},
                                          {"properties", {{{"name", "textures"}, {"value", base64_encode(deep)}}}}}));
    EXPECT_FALSE(fetch_ygg_skin(a.ygg_server.value(), id));
}

TEST_F(YggdrasilTest, OneSelectedCharacterSignsInAtOnce) {
    // A single character already marked as selected finishes sign-in at once, and the blanks
    // around the username are trimmed.
    FakeYggdrasil single(std::vector<FakeYggdrasil::Profile>{{"1b2c3d4e-0000-4000-8000-00000000abcd", "Solo"}}, true);
    auto r = ygg_login(single.server().base(), "  " + single.username + " ", single.password);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json(*r)["step"], "done");
    const Account a = read_json<Account>(json(*r)["account"]).value();
    const std::string api = single.api_root();
    // The account id joins "ygg:", the API root and the undashed uuid with colons. The client
    // token is kept in refresh_token; no expiry and no model are set.
    EXPECT_EQ(a.id, "ygg:" + api + ":1b2c3d4e00004000800000000000abcd");
    EXPECT_EQ(a.kind, "yggdrasil");
    EXPECT_EQ(a.username, "Solo");
    EXPECT_EQ(a.uuid, "1b2c3d4e00004000800000000000abcd");
    EXPECT_TRUE(single.accepts(a.access_token));
    EXPECT_EQ(a.refresh_token, "ygg-client");
    EXPECT_EQ(a.ygg_server, api);
    EXPECT_EQ(a.ygg_server_name, "测试皮肤站");
    EXPECT_EQ(a.skin, "data:image/png;base64," + base64_encode(single.skin_png()));
    EXPECT_FALSE(a.expires_at);
    EXPECT_FALSE(a.skin_model);

    const auto sent = single.api_requests("/authserver/authenticate");
    ASSERT_EQ(sent.size(), 1u);
    // The exact body of the authenticate request is checked: keys in sorted order, requestUser
    // false, and the username without its blanks.
    EXPECT_EQ(sent[0].body, R"({"agent":{"name":"Minecraft","version":1},"password":"pw-Secret-42","requestUser":false,)"
                            R"("username":"player@example.com"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(YggdrasilTest, SeveralCharactersAreChosenAndThenBound) {
    auto r = ygg_login(typed(), site_.username, site_.password);
    ASSERT_TRUE(r) << r.error().message;
    // With two characters, sign-in returns the choose_profile step: the undashed ids, the site's
    // root and name, and a token not yet bound to a character.
    EXPECT_EQ(json(*r)["step"], "choose_profile");
    EXPECT_EQ(json(*r)["profiles"], json::parse(R"([{"id":"4a7c0c3e1b2d4e5f8a9b0c1d2e3f4a5b","name":"Alice"},
                                                {"id":"9f8e7d6c5b4a439281706f5e4d3c2b1a","name":"Bob"}])"));
    EXPECT_EQ(json(*r)["api_root"], site_.api_root());
    EXPECT_EQ(json(*r)["server_name"], "测试皮肤站");
    EXPECT_EQ(json(*r)["client_token"], "ygg-client");
    const std::string unbound = json(*r)["access_token"];

    auto a = ygg_select_profile(site_.api_root(), "测试皮肤站", unbound, "ygg-client", "9f8e7d6c5b4a439281706f5e4d3c2b1a", "Bob");
    ASSERT_TRUE(a) << a.error().message;
    const auto bind = site_.api_requests("/authserver/refresh");
    ASSERT_EQ(bind.size(), 1u);
    // Binding sends a refresh request with the unbound token, the client token and the chosen
    // profile. The token that comes back replaces the unbound one.
    EXPECT_EQ(bind[0].body, R"({"accessToken":")" + unbound +
                                R"(","clientToken":"ygg-client","selectedProfile":{"id":"9f8e7d6c5b4a439281706f5e4d3c2b1a","name":"Bob"}})");
    EXPECT_EQ(a->username, "Bob");
    EXPECT_EQ(a->uuid, "9f8e7d6c5b4a439281706f5e4d3c2b1a");
    EXPECT_NE(a->access_token, unbound);
    EXPECT_TRUE(site_.accepts(a->access_token));
    EXPECT_EQ(a->skin, "data:image/png;base64," + base64_encode(site_.skin_png()));

    // One listed character without a selected one is still chosen by the user.
    FakeYggdrasil one(std::vector<FakeYggdrasil::Profile>{{"1b2c3d4e-0000-4000-8000-00000000abcd", "Solo"}});
    // A single listed character with none selected still goes to the choose step rather than being
    // picked automatically.
    EXPECT_EQ(json(ygg_login(one.server().base(), one.username, one.password).value())["step"], "choose_profile");
}

TEST_F(YggdrasilTest, AProfileIdThatIsNot32HexDigitsIsRefused) {
    FakeYggdrasil selected(std::vector<FakeYggdrasil::Profile>{{"../../../../x", "Evil"}}, true);
    // A selected character whose id is not 32 hex digits makes the whole sign-in fail.
    auto r = ygg_login(selected.server().base(), selected.username, selected.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "皮肤站返回的角色 ID 不合法（应为 32 位十六进制数字）");

    FakeYggdrasil listed(std::vector<FakeYggdrasil::Profile>{
        {"../../../../x", "Evil"}, {"4a7c0c3e1b2d4e5f8a9b0c1d2e3f4a5", "Short"}, {"9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", "Bob"}});
    auto choice = ygg_login(listed.server().base(), listed.username, listed.password);
    ASSERT_TRUE(choice) << choice.error().message;
    // Among listed characters, a path-like id and one of 31 digits are dropped, leaving only the
    // valid one.
    EXPECT_EQ(json(*choice)["profiles"], json::parse(R"([{"id":"9f8e7d6c5b4a439281706f5e4d3c2b1a","name":"Bob"}])"));

    // Binding checks the id before sending, so no refresh request is made.
    auto bound = ygg_select_profile(site_.api_root(), "测试皮肤站", "t", "ygg-client", "../x", "Evil");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "皮肤站返回的角色 ID 不合法（应为 32 位十六进制数字）");
    EXPECT_TRUE(site_.api_requests("/authserver/refresh").empty());
}

TEST_F(YggdrasilTest, OnlyTheSitesOwnRefusalSaysTheSignInWasRefused) {
    auto& server = site_.server();
    const std::string auth = "/api/yggdrasil/authserver/authenticate";
    // The site's own words in the user's language follow a sentence that says what was refused.
    EXPECT_EQ(ygg_login(typed(), site_.username, "wrong").error().message, "皮肤站拒绝登录：输入的邮箱与密码不匹配");
    struct Case {
        std::string name;
        FakeResponse reply;
        std::string message;
        std::string detail_has;  // the site's English goes to the log
    };
    const std::string invalid = "Invalid credentials. Invalid username or password.";
    const std::vector<Case> cases = {
        {"credentials",
         FakeResponse::json({{"error", "ForbiddenOperationException"}, {"errorMessage", invalid}}, 403),
         "皮肤站拒绝登录：用户名或密码错误", invalid},
        {"forbidden without words", FakeResponse::json({{"error", "ForbiddenOperationException"}}, 403),
         "皮肤站拒绝登录：账号或密码错误", "ForbiddenOperationException"},
        {"other words", FakeResponse::json({{"error", "IllegalArgumentException"}, {"errorMessage", "Too fast"}}, 429),
         "皮肤站拒绝登录：请求过于频繁，请稍后再试", "Too fast"},
        // Not a refusal: the site failed, whatever a body says.
        {"down", FakeResponse::json(json::object(), 500), "皮肤站暂时无法登录（服务器出错，HTTP 500）", "HTTP 500"},
        {"down with words", FakeResponse::json({{"errorMessage", invalid}}, 503),
         "皮肤站暂时无法登录（服务器出错，HTTP 503）", invalid},
        {"error page", FakeResponse::text("<html>502</html>", 502), "皮肤站暂时无法登录（服务器出错，HTTP 502）", "HTTP 502"},
        {"no refusal members", FakeResponse::json(json::object(), 401), "皮肤站登录失败（返回的内容无法识别，HTTP 401）",
         "HTTP 401"},
        {"not found page", FakeResponse::text("<html>404</html>", 404), "皮肤站登录失败（返回的内容无法识别，HTTP 404）",
         "HTTP 404"},
        {"garbage answer", FakeResponse::text("<html>ok</html>"), "皮肤站登录失败（返回的内容无法识别）", auth},
        {"no object", FakeResponse::json(json::array({"accessToken"})), "皮肤站登录失败（返回的内容无法识别）", auth},
        {"no token", FakeResponse::json({{"clientToken", "c"}}), "缺少 accessToken", ""},
        {"no characters", FakeResponse::json({{"accessToken", "a"}, {"availableProfiles", {{{"id", 5}, {"name", "x"}}}}}),
         "你在「测试皮肤站」还没有创建任何角色，请先去皮肤站网页创建角色", ""},
    };
    // Each case expects a user message and a detail for the log. Only 403/429 answers carrying an
    // error member count as a refusal; known English texts are translated, and other wording maps
    // by status. 5xx is a server failure whatever the body says. Other statuses, non-JSON and
    // non-object answers are unrecognised, and the status is shown when it is not 200. A missing
    // accessToken and a character whose id is a number are reported on their own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(auth, c.reply);
        auto r = ygg_login(typed(), site_.username, site_.password);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_NE(r.error().detail.find(c.detail_has), std::string::npos) << r.error().detail;
    }
    // A site that drops the connection: the sign-in failed, and why.
    const std::string host = host_of(site_.api_root());
    server.on(auth, FakeResponse::dropped());
    EXPECT_EQ(ygg_login(typed(), site_.username, site_.password).error().message,
              "皮肤站登录失败：" + host + " 没有返回任何内容");
    // One that gives no answer in time: the same frame, with the time-out.
    {
        // Setting the variable is expected to shorten the client's wait, so the time-out comes
        // after about a second. The handler blocks on a shared future and never answers in time.
        env_.set("QUARN_STALL_SECONDS", "1");
        std::promise<void> over;
        server.on(auth, [gate = over.get_future().share()](const test::FakeRequest&) {
            gate.wait();
            return FakeResponse::text("late");
        });
        auto late = ygg_login(typed(), site_.username, site_.password);
        // Setting the promise only after login returns releases the blocked handler, so the fake
        // server can shut down. The variable is unset afterwards so later requests are not cut
        // short.
        over.set_value();
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().message, "皮肤站登录失败：等待 " + host + " 响应超时");
        env_.unset("QUARN_STALL_SECONDS");
    }

    const std::string refresh = "/api/yggdrasil/authserver/refresh";
    auto bind = [&] {
        return ygg_select_profile(site_.api_root(), "n", "a", "c", "9f8e7d6c5b4a439281706f5e4d3c2b1a", "name").error().message;
    };
    // When binding, 403 with an error member means refused, and 403 with "Invalid token." means
    // the login expired. Binding uses its own wording for a server failure, an unrecognised answer
    // and a dropped connection.
    server.on(refresh, FakeResponse::json({{"error", "ForbiddenOperationException"}}, 403));
    EXPECT_EQ(bind(), "绑定皮肤站角色失败：皮肤站拒绝了请求");
    server.on(refresh, FakeResponse::json({{"errorMessage", "Invalid token."}}, 403));
    EXPECT_EQ(bind(), "绑定皮肤站角色失败：登录已失效，请重新登录");
    server.on(refresh, FakeResponse::json(json::object(), 500));
    EXPECT_EQ(bind(), "皮肤站暂时无法绑定角色（服务器出错，HTTP 500）");
    server.on(refresh, FakeResponse::text("not json"));
    EXPECT_EQ(bind(), "绑定皮肤站角色失败（返回的内容无法识别）");
    server.on(refresh, FakeResponse::dropped());
    EXPECT_EQ(bind(), "绑定皮肤站角色失败：" + host + " 没有返回任何内容");
}

TEST_F(YggdrasilTest, ATokenIsValidatedAndRefreshedWhenTheSiteNoLongerTakesIt) {
    const Account a = signed_in();
    site_.server().clear_log();
    // The default fake accepts validation, so the account comes back unchanged and no refresh is
    // sent.
    auto same = ensure_account_fresh(a);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(json(*same), json(a));
    EXPECT_TRUE(site_.api_requests("/authserver/refresh").empty());

    // Validation answered 200 (not 204): refreshed, and only the tokens change.
    site_.server().on("/api/yggdrasil/authserver/validate", FakeResponse::json(json::object(), 200));
    auto refreshed = ensure_account_fresh(a);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_NE(refreshed->access_token, a.access_token);
    Account expected = a;
    expected.access_token = refreshed->access_token;
    EXPECT_EQ(json(*refreshed), json(expected));

    // A refresh answer without a client token keeps it; an account without one sends "".
    site_.server().clear_log();
    // The refresh answer carries no clientToken. The account without one keeps none, and both
    // validate and refresh send an empty string.
    site_.server().on("/api/yggdrasil/authserver/refresh", FakeResponse::json({{"accessToken", "new-token"}}));
    Account no_client = a;
    no_client.refresh_token.reset();
    auto kept = ensure_account_fresh(no_client);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->access_token, "new-token");
    EXPECT_FALSE(kept->refresh_token);
    for (const char* path : {"/authserver/validate", "/authserver/refresh"})
        EXPECT_EQ(json::parse(site_.api_requests(path).at(0).body)["clientToken"], "") << path;

    // Only the site's own refusal means the token is no longer good; a site that is down or
    // answers something else says that it failed.
    const std::pair<FakeResponse, std::string> refusals[] = {
        {FakeResponse::json({{"errorMessage", "gone"}}, 403), "皮肤站登录令牌已失效，请在右上角重新登录该账号"},
        {FakeResponse::json({{"error", "ForbiddenOperationException"}}, 401),
         "皮肤站登录令牌已失效，请在右上角重新登录该账号"},
        {FakeResponse::json({{"error", "ServiceUnavailable"}}, 503), "皮肤站暂时无法刷新登录（服务器出错，HTTP 503）"},
        {FakeResponse::with_status(502), "皮肤站暂时无法刷新登录（服务器出错，HTTP 502）"},
        {FakeResponse::text("<html>not here</html>", 404), "皮肤站刷新登录失败（返回的内容无法识别，HTTP 404）"},
        {FakeResponse::json({{"error", "TooManyRequests"}}, 429), "皮肤站拒绝刷新登录：请求过于频繁，请稍后再试"},
        {FakeResponse::json({{"error", "RequestTimeout"}}, 408), "皮肤站拒绝刷新登录：请求超时"},
        {FakeResponse::text("<html>maintenance</html>"), "皮肤站刷新登录失败（返回的内容无法识别）"},
    };
    // refresh_account is called directly. 401/403 with an error member means the token expired.
    // 5xx is a server failure; 429 and 408 have their own wording; HTML is unrecognised, with the
    // status shown when it is not 200.
    for (const auto& [answer, message] : refusals) {
        site_.server().on("/api/yggdrasil/authserver/refresh", answer);
        auto r = refresh_account(a);
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().message, message);
    }
    Account no_site = a;
    no_site.ygg_server.reset();
    // An account of this kind without a site root is refused with its own message.
    EXPECT_EQ(ensure_account_fresh(no_site).error().message, "外置账号缺少皮肤站地址");
}

TEST_F(YggdrasilTest, ASkinIsUploadedWithTheExactMultipartBodyAndReset) {
    const Account a = signed_in();
    const std::string png = test::png_skin(64, 64);
    site_.server().clear_log();
    // The data URI is trimmed of blanks and the trailing newline before it is decoded and stored.
    auto applied = apply_skin({a, "  data:image/png;base64," + base64_encode(png) + "\n", "slim"});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->message, "皮肤已成功同步上传至外置皮肤站！");
    EXPECT_EQ(applied->account.skin, "data:image/png;base64," + base64_encode(png));
    EXPECT_EQ(applied->account.skin_model, "slim");

    const std::string path = "/api/yggdrasil/api/user/profile/4a7c0c3e1b2d4e5f8a9b0c1d2e3f4a5b/skin";
    std::vector<test::FakeRequest> uploads;
    for (auto& r : site_.server().requests())
        if (r.path == path) uploads.push_back(r);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "PUT");
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + a.access_token);
    const std::string type = uploads[0].header("Content-Type").value_or("");
    std::smatch m;
    // The boundary is the fixed prefix plus digits, so it is read from the header before the exact
    // body is built.
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(----QuarnSkinBoundary[0-9]+)"))) << type;
    const std::string b = m[1];
    // The model field comes before the file part. The file part is named skin.png with type
    // image/png, and the closing boundary ends with "--".
    EXPECT_EQ(uploads[0].body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nslim\r\n--" + b +
                                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n"
                                   "Content-Type: image/png\r\n\r\n" + png + "\r\n--" + b + "--\r\n");

    // The classic model is sent as an empty field; a site that refuses is named with its status.
    site_.server().on_prefix("/api/yggdrasil/api/user/profile/", [](const test::FakeRequest&) {
        return FakeResponse::with_status(405);
    });
    auto refused = apply_skin({a, "data:image/png;base64," + base64_encode(png), "Slim"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "该外置皮肤站不支持客户端直传 (HTTP 405 Method Not Allowed)，请前往皮肤站网页角色衣柜更换后点击刷新");
    // "Slim" is not "slim", so the model field is sent empty, which stands for the classic model.
    EXPECT_NE(site_.server().requests().back().body.find("name=\"model\"\r\n\r\n\r\n"), std::string::npos);

    // Reset deletes the skin and clears it whatever the site says.
    site_.server().clear_log();
    // The reset's DELETE also gets the 405 left by on_prefix, yet the reset succeeds and clears
    // skin and model.
    auto reset = reset_skin({applied->account});
    ASSERT_TRUE(reset) << reset.error().message;
    EXPECT_EQ(reset->message, "已恢复默认角色皮肤");
    EXPECT_FALSE(reset->account.skin);
    EXPECT_FALSE(reset->account.skin_model);
    const auto last = site_.server().requests().back();
    EXPECT_EQ(last.method, "DELETE");
    EXPECT_EQ(last.path, path);
    EXPECT_EQ(last.header("Authorization"), "Bearer " + a.access_token);
}

}  // namespace
}  // namespace quarn::auth
