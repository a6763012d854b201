/*
 * Turns a Microsoft sign-in into a playable account by chaining services. The token reply from
 * post_ms_token feeds finish_ms_login, which gets an Xbox Live token and user hash from
 * xbl_authenticate, trades them for an XSTS token, logs into Minecraft services, then reads the
 * profile and skin. The address and form builders share one scope and client id, so the authorize
 * page, redirect and both token forms agree. query_param and code_from_redirect read the code back
 * from the address the sign-in ends on. Each request is built inside the closure given to
 * send_with_fallback, and nothing is kept between calls.
 */
#include "auth/microsoft.hpp"

#include <vector>

#include "game/endpoints.hpp"
#include "util/base64.hpp"
#include "util/failure.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/request.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn::auth {

namespace {


// Spliced in place of the percent-encoded ms_scope on the second refresh attempt; it is already
// percent-encoded ("%20" is the blank), so it goes into the form as it stands.
constexpr std::string_view kRefreshScope = "XboxLive.signin%20offline_access";
constexpr std::string_view kInvalidGrant = "微软正版授权已过期，请点击右上角头像在「微软正版」中重新登录一次";
constexpr std::string_view kNoJavaEdition = "该微软账号尚未拥有 Minecraft Java 版（或尚未在官网创建角色名）";
// Lifetimes are in seconds. A login reply without expires_in is taken to live 86400, and each
// stored expiry is set kExpiryMargin (300) earlier, so renewal happens before the services stop
// accepting the token.
constexpr std::uint64_t kDefaultLifetime = 86400;
constexpr std::uint64_t kExpiryMargin = 300;

// The host of one of the sign-in services' base addresses, as their protocol names it.
std::string service_host(std::string_view base) { return split_url(base).value().host_name(); }

std::string token_endpoint() { return std::string(endpoints::ms_login) + "/oauth20_token.srf"; }
std::string identity_token_endpoint() { return std::string(endpoints::ms_identity) + "/consumers/oauth2/v2.0/token"; }

// A sign-in step: a person waits on it, its answer is small and its body holds a secret.
http::Request sign_in_post(std::string url) {
    http::Request r = http::Request::post(std::move(url));
    r.interactive();
    r.secret_body = true;
    r.max_body = http::kSmallDocument;
    return r;
}

// The form is sent exactly as given, so it must already be percent-encoded, as ms_code_form and
// ms_refresh_form make it.
http::Request ms_token_request(const std::string& url, const std::string& form) {
    http::Request r = sign_in_post(url);
    r.bytes_body(form, "application/x-www-form-urlencoded");
    r.header("Accept", "application/json");
    return r;
}

http::Request xbox_request(std::string url, const json& body) {
    http::Request r = sign_in_post(std::move(url));
    r.json_body(body);
    r.header("Accept", "application/json");
    return r;
}

// finish_ms_login reads this reply for the name and skin, and mc_token_still_valid sends the same
// request only as a probe of the token.
http::Request mc_profile_request(std::string_view token) {
    http::Request r = http::Request::get(std::string(endpoints::mc_services) + "/minecraft/profile");
    r.bearer(token);
    r.interactive();
    r.max_body = http::kSmallDocument;
    return r;
}

// The XSTS refusal in the user's words.
std::string xsts_refusal(std::uint64_t xerr) {
    // Each known XErr gets its own sentence; any other code, including the 0 used when the reply
    // has none, is quoted in the general message.
    switch (xerr) {
        case 2148916233: return "该微软账号尚未注册 Xbox 个人资料，请先访问 xbox.com 完成注册";
        case 2148916235: return "该微软账号所在地区不支持 Xbox Live 服务";
        case 2148916238: return "未成年微软账号需由家长加入家庭组并开启多人游戏权限";
        default: return "XSTS 验证失败 (错误码 " + std::to_string(xerr) + ")";
    }
}

// The stored uuid, and the "ms:" id built from it, have one spelling whether or not the service
// hyphenates the profile id.
std::string without_hyphens(std::string_view id) { return replace_all(id, "-", ""); }

}  // namespace

// The host comes from the Xbox Live user authentication base, so moving that endpoint moves the
// scope used by the authorize address and both token forms.
std::string ms_scope() { return "service::" + service_host(endpoints::xbox_user_auth) + "::MBI_SSL"; }

std::string ms_redirect_address() { return std::string(endpoints::ms_login) + "/oauth20_desktop.srf"; }

std::string ms_authorize_address() {
    return std::string(endpoints::ms_login) + "/oauth20_authorize.srf?client_id=" + std::string(kMsClientId) +
           "&response_type=code&scope=" + http::percent_encode(ms_scope()) +
           "&redirect_uri=" + http::percent_encode(ms_redirect_address()) + "&prompt=select_account";
}

std::string ms_code_form(std::string_view code) {
    return "client_id=" + std::string(kMsClientId) + "&code=" + http::percent_encode(code) +
           "&grant_type=authorization_code&redirect_uri=" + http::percent_encode(ms_redirect_address()) +
           "&scope=" + http::percent_encode(ms_scope());
}

std::string ms_refresh_form(std::string_view refresh_token) {
    return "client_id=" + std::string(kMsClientId) + "&refresh_token=" + http::percent_encode(refresh_token) +
           "&grant_type=refresh_token&scope=" + http::percent_encode(ms_scope());
}

// Only the first member named exactly `name` counts; members without "=" are skipped, and any "#"
// fragment is cut before splitting.
std::optional<std::string> query_param(std::string_view address, std::string_view name, bool plus_is_blank) {
    const auto q = address.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = address.substr(q + 1);
    query = query.substr(0, query.find('#'));
    for (std::string_view piece : split(query, '&')) {
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
        // "%XX" is a byte; "+" is a blank only where asked (Microsoft's "The+user+has+denied+access").
        const std::string_view raw = piece.substr(eq + 1);
        // Example: "code=M.a+b" gives "M.a+b" by default, because "+" is first rewritten to "%2B";
        // with plus_is_blank, "error_description=The+user" gives "The user".
        const std::string out = form_decode(plus_is_blank ? std::string(raw) : replace_all(raw, "+", "%2B"));
        // A value whose decoded bytes are not UTF-8 counts as absent.
        if (!is_valid_utf8(out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

Result<std::string> code_from_redirect(std::string_view address) {
    if (auto code = query_param(address, "code")) return *code;
    // The sentence says what happened; Microsoft's own English is the detail, for the log.
    const auto error = query_param(address, "error", true);
    const auto why = query_param(address, "error_description", true);
    // An address with neither code nor error means the sign-in was left before Microsoft answered,
    // so it is reported as a cancellation.
    if (!why && !error) return fail("已取消微软登录授权", ErrorKind::cancelled);
    const std::string said = service_text(why ? *why : *error);
    // Only "access_denied" counts as the user's own refusal; every other error gets the general
    // message, both keeping the service's text as detail.
    if (error == "access_denied") return std::unexpected(Error{"已拒绝微软登录授权", ErrorKind::refused, said});
    return std::unexpected(Error{"微软登录页没有给出授权", ErrorKind::refused, said});
}

Result<json> post_ms_token(std::string_view form) {
    // Each attempt pairs an endpoint with its form; a refresh form, recognised by its grant_type
    // text, gets a second attempt with its scope swapped for kRefreshScope.
    std::vector<std::pair<std::string, std::string>> attempts{{token_endpoint(), std::string(form)}};
    if (form.find("grant_type=refresh_token") != std::string_view::npos)
        attempts.emplace_back(identity_token_endpoint(), replace_all(form, http::percent_encode(ms_scope()), kRefreshScope));
    // Every iteration either returns or sets this, so it holds the latest failure when the loop
    // ends.
    Error last;
    for (const auto& [url, body] : attempts) {
        auto r = send_with_fallback([&] { return ms_token_request(url, body); });
        if (!r) {
            const std::string host = host_of(url);
            const bool named = r.error().message.find(host) != std::string::npos;
            last = Error{"连接微软登录服务器失败" + (named ? std::string() : " (" + host + ")") + ": " + r.error().message,
                         r.error().kind, url + " -> " + r.error().detail};
            continue;
        }
        json reply = QUARN_TRY(r->json_value());
        if (r->success()) return reply;
        // "invalid_grant" ends at once with the sign-in-again message, without trying the next
        // endpoint.
        if (text_member(reply, "error").value_or("") == "invalid_grant") return fail(std::string(kInvalidGrant), ErrorKind::refused);
        const auto said = text_member(reply, "error_description");
        const auto error = text_member(reply, "error");
        last = Error{said || error ? "微软令牌交换失败（" + service_text(said ? *said : *error) + "）" : "微软令牌交换失败",
                     ErrorKind::refused, said.value_or("")};
    }
    return std::unexpected(last);
}

Result<std::pair<std::string, std::string>> xbl_authenticate(std::string_view ms_access_token) {
    const std::string token(ms_access_token);
    const std::string url = std::string(endpoints::xbox_user_auth) + "/user/authenticate";
    std::string last;
    // The same token is offered as the RPS ticket bare, then with "t=", then with "d=". A refused
    // HTTP status moves to the next form; a transport failure, malformed reply or missing Token or
    // uhs ends the call at once.
    for (const std::string& ticket : {token, "t=" + token, "d=" + token}) {
        const json body = {
            {"Properties",
             {{"AuthMethod", "RPS"}, {"RpsTicket", ticket}, {"SiteName", service_host(endpoints::xbox_user_auth)}}},
            {"RelyingParty", "http://auth.xboxlive.com"},
            {"TokenType", "JWT"},
        };
        auto r = QUARN_TRY(send_with_fallback([&] { return xbox_request(url, body); }));
        if (!r.success()) {
            last = "HTTP " + http::status_text(r.status);
            continue;
        }
        const json reply = QUARN_TRY(r.json_value());
        auto xbl_token = text_member(reply, "Token");
        if (!xbl_token) return fail("XBL 响应缺少 Token");
        std::optional<std::string> uhs;
        if (reply.contains("DisplayClaims") && reply["DisplayClaims"].is_object()) {
            const json& claims = reply["DisplayClaims"];
            if (claims.contains("xui") && claims["xui"].is_array() && !claims["xui"].empty())
                uhs = text_member(claims["xui"][0], "uhs");
        }
        if (!uhs) return fail("XBL 响应缺少 uhs");
        return std::pair{std::move(*xbl_token), std::move(*uhs)};
    }
    return fail("Xbox Live 认证失败 (" + last + ")", ErrorKind::refused);
}

Result<Account> finish_ms_login(const json& token_reply, const Account* previous) {
    const auto ms_access = text_member(token_reply, "access_token");
    if (!ms_access) return fail("缺少微软 access_token");
    std::optional<std::string> refresh = text_member(token_reply, "refresh_token");
    // A refresh reply may omit a new refresh token; the stored one is kept then, while a first
    // sign-in without one leaves it empty.
    if (!refresh && previous) refresh = previous->refresh_token;

    const auto [xbl_token, user_hash] = QUARN_TRY(xbl_authenticate(*ms_access));

    const json xsts_body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({xbl_token})}}},
        {"RelyingParty", "rp://" + service_host(endpoints::mc_services) + "/"},
        {"TokenType", "JWT"},
    };
    const std::string xsts_url = std::string(endpoints::xbox_xsts) + "/xsts/authorize";
    auto xsts = QUARN_TRY(send_with_fallback([&] { return xbox_request(xsts_url, xsts_body); }));
    const json xsts_reply = QUARN_TRY(xsts.json_value());
    // The body is parsed before the status is checked because a refusal's XErr lives in it.
    if (!xsts.success()) return fail(xsts_refusal(size_member(xsts_reply, "XErr").value_or(0)), ErrorKind::refused);
    const auto xsts_token = text_member(xsts_reply, "Token");
    if (!xsts_token) return fail("缺少 XSTS Token");

    const json login_body = {{"identityToken", "XBL3.0 x=" + user_hash + ";" + *xsts_token}};
    const std::string login_url = std::string(endpoints::mc_services) + "/authentication/login_with_xbox";
    auto login = QUARN_TRY(send_with_fallback([&] { return sign_in_post(login_url).json_body(login_body); }));
    if (login.error_status()) return fail("Minecraft 服务登录失败: " + login.status_error_text(), ErrorKind::refused);
    const json login_reply = QUARN_TRY(login.json_value());
    const auto mc_token = text_member(login_reply, "access_token");
    if (!mc_token) return fail("缺少 Minecraft access_token");
    const std::uint64_t lifetime = size_member(login_reply, "expires_in").value_or(kDefaultLifetime);

    Account account;
    account.kind = "microsoft";
    account.access_token = *mc_token;
    account.refresh_token = refresh;

    auto profile = send_with_fallback([&] { return mc_profile_request(*mc_token); });
    // A 404 is an answer rather than an outage: the account has no Java profile. Transport
    // failures and other error statuses count as unavailable.
    const bool unavailable = !profile || (profile->error_status() && profile->status != 404);
    if (unavailable) {
        // With no complete previous identity (a first sign-in, or a stored account lacking uuid or
        // name), an unavailable profile ends the sign-in.
        if (!previous || previous->uuid.empty() || previous->username.empty()) {
            const std::string why = profile ? profile->status_error_text() : profile.error().message;
            return fail("获取正版角色档案失败: " + why, profile ? ErrorKind::refused : profile.error().kind);
        }
        account.uuid = previous->uuid;
        account.username = previous->username;
        account.skin = previous->skin;
        account.skin_model = previous->skin_model;
    } else {
        if (profile->status == 404) return fail(std::string(kNoJavaEdition), ErrorKind::not_found);
        const json doc = QUARN_TRY(profile->json_value());
        const auto id = text_member(doc, "id");
        if (!id) return fail("获取正版角色 UUID 失败");
        const auto name = text_member(doc, "name");
        if (!name) return fail("获取正版角色名称失败");
        account.uuid = without_hyphens(*id);
        account.username = *name;

        // The ACTIVE skin is taken, else the first listed; with no skins the model and skin fall
        // back to the previous account's.
        const json* chosen = nullptr;
        if (doc.contains("skins") && doc["skins"].is_array() && !doc["skins"].empty()) {
            for (const json& s : doc["skins"])
                if (text_member(s, "state") == "ACTIVE") {
                    chosen = &s;
                    break;
                }
            if (!chosen) chosen = &doc["skins"][0];
        }
        const auto variant = chosen ? text_member(*chosen, "variant") : std::nullopt;
        if (variant) account.skin_model = iequals_ascii(*variant, "SLIM") ? "slim" : "classic";
        else if (previous) account.skin_model = previous->skin_model;
        const auto url = chosen ? text_member(*chosen, "url") : std::nullopt;
        // A failed or non-PNG download leaves the skin empty, and then the previous one is kept.
        if (url) account.skin = fetch_skin_data_uri(*url);
        if (!account.skin && previous) account.skin = previous->skin;
    }

    const std::uint64_t now = unix_now_secs();
    // Example: expires_in 3600 gives now + 3300; a lifetime of 300 or less gives now, so the next
    // freshness check renews at once.
    account.expires_at = now + (lifetime > kExpiryMargin ? lifetime - kExpiryMargin : 0);
    account.id = "ms:" + account.uuid;
    return account;
}

Result<Account> refresh_ms_account(const Account& account) {
    if (!account.refresh_token) return fail("微软登录已过期，请重新登录", ErrorKind::refused);
    const json reply = QUARN_TRY(post_ms_token(ms_refresh_form(*account.refresh_token)));
    // The stored account is passed as previous so its refresh token, identity and skin fill gaps
    // in the new replies.
    return finish_ms_login(reply, &account);
}

bool mc_token_still_valid(std::string_view token) {
    // Blank tokens and "0" are refused without a request; any transport failure or non-success
    // status also counts as invalid, so this never fails.
    if (trim_unicode(token).empty() || token == "0") return false;
    auto r = send_with_fallback([&] { return mc_profile_request(token); });
    return r && r->success();
}

std::optional<std::string> fetch_skin_data_uri(std::string_view url, int max_redirects) {
    http::Request request = http::Request::get(std::string(url));
    request.max_body = kMaxSkinDownload;
    request.max_redirects = max_redirects;
    request.interactive();
    auto r = send_with_fallback(request);
    if (!r || !r->success() || r->body_error) return std::nullopt;
    // A texture is a PNG image; anything else a host answers is not kept as one.
    if (!r->body.starts_with("\x89PNG\r\n\x1A\n")) return std::nullopt;
    return "data:image/png;base64," + base64_encode(r->body);
}

}  // namespace quarn::auth
