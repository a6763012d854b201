#pragma once
// Sign-in at a Yggdrasil skin site (a server that speaks the Yggdrasil API as authlib-injector
// documents it): the API root from the address the user typed, the site's name, the sign-in
// with the choice of a character, and a character's skin.
//
// The API root is an absolute "http://" or "https://" address without a trailing "/". Every
// request here is sent once on the proxied client, without the client fallback.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::auth {

// One character of the user on the skin site; `id` without "-".
struct YggProfile {
    std::string id;
    std::string name;
};
QUARN_RECORD(YggProfile, id, name)

// The answers of `ygg_login`, told apart by `step`: "done" with the account, or
// "choose_profile" with what `ygg_select_profile` needs back once the user has picked.
struct YggDone {
    std::string step = "done";
    Account account;
};
QUARN_RECORD(YggDone, step, account)

struct YggChoice {
    std::string step = "choose_profile";
    std::vector<YggProfile> profiles;
    std::string access_token;
    std::string client_token;
    std::string api_root;
    std::string server_name;
};
QUARN_RECORD(YggChoice, step, profiles, access_token, client_token, api_root, server_name)

// The header by which a site points from its web address to its API root.
inline constexpr std::string_view kApiLocationHeader = "x-authlib-injector-api-location";

// The API root and the site's display name for the address the user typed: the address gets
// "https://" when it names no scheme, the site's API-location header is followed (but never to
// another site, nor from https to http), and the root must answer with a JSON document.
Result<std::pair<std::string, std::string>> resolve_ygg_api(std::string_view server);

// A character as the site lists it; nothing without a text `id` of 32 hex digits ("-" between
// them dropped) and a text `name`.
std::optional<YggProfile> ygg_profile_from_json(const json& element);

// A refresh of a stored sign-in (`/authserver/refresh`) that the site did not take. Only the
// site's own refusal (a 4xx whose JSON says why: `error` or `errorMessage`) means the token is
// no longer good: "皮肤站登录令牌已失效，请在右上角重新登录该账号". A 408 or a 429 is no verdict
// on the token even with that JSON: it is told as the refusal it is ("皮肤站拒绝刷新登录：请求
// 超时", "皮肤站拒绝刷新登录：请求过于频繁，请稍后再试"). A 5xx, or an answer that is not the
// site's word (an error page, a proxy's), says that the site failed: "皮肤站暂时无法刷新登录
// （服务器出错，HTTP 503）", "皮肤站刷新登录失败（返回的内容无法识别，HTTP 404）".
Error ygg_refresh_failure(const http::Response& r);
// The reply of a refresh as a JSON object: `ygg_refresh_failure` for an error status; a body that
// did not arrive whole is the transfer's failure, one that is no JSON object the site's.
Result<json> ygg_refresh_reply(const http::Response& r);

// The character's skin as a PNG data URI, from the site's session service; nothing when any
// step fails.
std::optional<std::string> fetch_ygg_skin(std::string_view api_root, std::string_view profile_id);

}  // namespace quarn::auth
