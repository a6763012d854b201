#include "auth/yggdrasil.hpp"

#include "auth/commands.hpp"
#include "auth/microsoft.hpp"
#include "game/endpoints.hpp"
#include "util/base64.hpp"
#include "util/endpoints.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn::auth {

namespace {


// Service documents of the sign-in are small; a longer body is not one of them.
constexpr std::size_t kMaxDocument = 1 << 20;

constexpr std::string_view kDefaultServerName = "外置皮肤站";

// Takes the head of a reply and none of its body.
class HeadOnly final : public http::BodySink {
public:
    bool on_head(const http::Response&) override { return false; }
    bool on_data(std::string_view) override { return false; }
};

Result<http::Response> send_once(http::Request request) {
    if (!request.max_body) request.max_body = kMaxDocument;
    request.interactive();
    return http::proxied_client().send(request);
}

// A request whose body holds the password or a token: sent only where nothing on the way can
// read it, and never handed on to another origin by a redirect.
http::Request secret_post(const std::string& url, const json& body) {
    http::Request request = http::Request::post(url);
    request.json_body(body);
    request.secure_only = true;
    request.secret_body = true;
    return request;
}

// Whether a texture address is one the site vouches for: https (or plain http to this
// machine) and, when the site lists its skin domains, on one of them (".example.com" also
// takes every name under it).
bool allowed_texture_url(std::string_view url, const json& domains) {
    if (!http::is_secure_url(url)) return false;
    if (!domains.is_array() || domains.empty()) return true;
    const auto parts = split_url(url);
    if (!parts) return false;
    const std::string host = ascii_lower(parts->host);  // an IPv6 address keeps its brackets
    for (const json& d : domains) {
        if (!d.is_string()) continue;
        const std::string domain = ascii_lower(d.get<std::string>());
        if (domain.empty()) continue;
        if (host == domain) return true;
        if (domain.starts_with('.') && host.size() > domain.size() && host.ends_with(domain)) return true;
    }
    return false;
}

std::string without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// Whether `to` is within the site `from`: the same origin, or https on the same host and port
// of an http site.
bool same_site(std::string_view from, std::string_view to) {
    const auto to_origin = endpoints::origin_of(to);
    if (!to_origin) return false;
    if (endpoints::origin_of(from) == to_origin) return true;
    if (!from.starts_with("http://") || !to.starts_with("https://")) return false;
    return endpoints::origin_of("https://" + std::string(from.substr(7))) == to_origin;
}

std::string bad_api_text() {
    return "该地址不是有效的 Yggdrasil 外置登录 API（LittleSkin 请填 " + std::string(endpoints::skin_site_api) + "）";
}

// How a sign-in step is named when it fails: the site's own refusal, its failure, and the
// failure while the site is down (a 5xx).
struct StepTexts {
    std::string_view refused;  // "皮肤站拒绝登录"
    std::string_view failed;   // "皮肤站登录失败"
    std::string_view down;     // "皮肤站暂时无法登录"
    std::string_view forbidden;  // what a ForbiddenOperationException means here
};

constexpr StepTexts kLoginTexts{"皮肤站拒绝登录", "皮肤站登录失败", "皮肤站暂时无法登录", "账号或密码错误"};
constexpr StepTexts kBindTexts{"绑定皮肤站角色失败", "绑定皮肤站角色失败", "皮肤站暂时无法绑定角色", "皮肤站拒绝了请求"};
constexpr StepTexts kRefreshTexts{"皮肤站拒绝刷新登录", "皮肤站刷新登录失败", "皮肤站暂时无法刷新登录",
                                  "皮肤站拒绝了请求"};

// A reply with an error status in the user's words. Only the site's own refusal (a 4xx whose
// JSON carries `error` or `errorMessage`) says what was refused: "皮肤站拒绝登录：用户名或密码错误";
// a site that answers in the user's language is quoted as it is, English words go to the
// log. A 5xx, an error page or a reply without those members is the site's failure, told by
// its status: "皮肤站暂时无法登录（服务器出错，HTTP 500）".
Error step_failure(const http::Response& r, const StepTexts& texts) {
    const Error status = r.status_error();
    const std::string code = "HTTP " + std::to_string(r.status);
    const auto reply = r.json_value();
    const auto said = reply ? text_member(*reply, "errorMessage") : std::nullopt;
    const auto error = reply ? text_member(*reply, "error") : std::nullopt;
    const std::string detail = status.detail + (said ? " -> " + *said : "") + (error ? " (" + *error + ")" : "");
    if (r.status >= 500) return Error{std::string(texts.down) + "（服务器出错，" + code + "）", ErrorKind::refused, detail};
    if (r.status < 400 || (!said && !error))
        return Error{std::string(texts.failed) + "（返回的内容无法识别，" + code + "）", ErrorKind::refused, detail};
    const std::string what(texts.refused);
    if (said && in_users_words(*said)) return Error{what + "：" + clip_text(*said, 60), ErrorKind::refused, detail};
    const std::string lower = ascii_lower(said.value_or(""));
    std::string meaning;
    if (lower.find("credentials") != std::string::npos || lower.find("password") != std::string::npos)
        meaning = "用户名或密码错误";
    else if (lower.find("token") != std::string::npos) meaning = "登录已失效，请重新登录";
    else if (error == "ForbiddenOperationException") meaning = std::string(texts.forbidden);
    else meaning = status_reason(r.status);
    if (meaning.empty()) return Error{what + "（" + code + "）", ErrorKind::refused, detail};
    return Error{what + "：" + meaning, ErrorKind::refused, detail};
}

// A sign-in step's request: a transfer that gets no answer (a site that drops the connection, a
// time-out) says which step failed before why ("皮肤站登录失败：{host} 没有返回任何内容"); a
// refusal of the program's own is its own sentence.
Result<http::Response> send_step(http::Request request, const StepTexts& texts) {
    auto r = send_once(std::move(request));
    if (!r && network_failure(r.error()))
        return fail(std::string(texts.failed) + "：" + r.error().message, r.error());
    return r;
}

// Whether an error reply is the site's own refusal: a 4xx whose JSON says why (`error` or
// `errorMessage`), as the Yggdrasil API answers a request it does not accept.
bool site_refused(const http::Response& r) {
    if (r.status < 400 || r.status >= 500) return false;
    const auto reply = r.json_value();
    return reply && (text_member(*reply, "error") || text_member(*reply, "errorMessage"));
}

// The JSON object of a successful step's reply. A body that did not arrive whole is the
// transfer's failure; anything that is no JSON object is the site's.
Result<json> step_reply(const http::Response& r, const StepTexts& texts) {
    auto doc = r.json_value();
    if (!doc && r.body_error) return fail(std::string(texts.failed) + "：" + doc.error().message, doc.error());
    if (!doc || !doc->is_object())
        return std::unexpected(Error{std::string(texts.failed) + "（返回的内容无法识别）", ErrorKind::other,
                                     doc ? r.url + " -> " + describe_json(*doc) : doc.error().detail});
    return doc;
}

Account ygg_account(const std::string& api_root, const std::string& server_name, const std::string& uuid,
                    std::string username, std::string access_token, std::string client_token) {
    Account a;
    a.id = "ygg:" + api_root + ":" + uuid;
    a.kind = "yggdrasil";
    a.username = std::move(username);
    a.uuid = uuid;
    a.access_token = std::move(access_token);
    a.refresh_token = std::move(client_token);
    a.ygg_server = api_root;
    a.ygg_server_name = server_name;
    a.skin = fetch_ygg_skin(api_root, uuid);
    return a;
}

}  // namespace

Error ygg_refresh_failure(const http::Response& r) {
    Error failure = step_failure(r, kRefreshTexts);
    // Too many requests, or too slow a one, is no verdict on the token.
    if (site_refused(r) && r.status != 408 && r.status != 429)
        return Error{"皮肤站登录令牌已失效，请在右上角重新登录该账号", ErrorKind::refused, std::move(failure.detail)};
    return failure;
}

Result<json> ygg_refresh_reply(const http::Response& r) {
    if (!r.success()) return std::unexpected(ygg_refresh_failure(r));
    return step_reply(r, kRefreshTexts);
}

Result<std::pair<std::string, std::string>> resolve_ygg_api(std::string_view server) {
    std::string candidate = without_trailing_slashes(trim_unicode(server));
    if (!candidate.starts_with("http://") && !candidate.starts_with("https://")) candidate = "https://" + candidate;

    HeadOnly head_only;
    auto first = http::proxied_client().send(http::Request::get(candidate), &head_only);
    if (!first) return fail("连接皮肤站失败: " + first.error().message, first.error());

    std::string api_root = candidate;
    if (auto location = first->header(kApiLocationHeader); location && printable_ascii(*location)) {
        std::string moved;
        if (location->starts_with("http://") || location->starts_with("https://")) moved = without_trailing_slashes(*location);
        else if (auto joined = http::join_url(candidate, *location); !joined.empty()) moved = without_trailing_slashes(joined);
        if (!moved.empty()) {
            // The site may name any https address (or one on this machine); plain http only
            // within the site itself.
            if (!same_site(candidate, moved) && !http::is_secure_url(moved))
                return fail("皮肤站声明的 API 地址（" + moved + "）不在所填网站上或不是 https，为安全起见已拒绝",
                            ErrorKind::refused);
            api_root = std::move(moved);
        }
    }

    auto second = send_once(http::Request::get(api_root));
    if (!second) return fail("连接皮肤站失败: " + second.error().message, second.error());
    auto doc = second->json_value();
    if (!doc) return fail(bad_api_text());
    std::string name(kDefaultServerName);
    if (doc->is_object() && doc->contains("meta"))
        if (auto named = text_member((*doc)["meta"], "serverName")) name = std::move(*named);
    return std::pair{std::move(api_root), std::move(name)};
}

static bool is_profile_id(std::string_view id) {
    return id.size() == 32 && all_hex_digits(id);
}

constexpr std::string_view kBadProfileId = "皮肤站返回的角色 ID 不合法（应为 32 位十六进制数字）";

std::optional<YggProfile> ygg_profile_from_json(const json& element) {
    auto id = text_member(element, "id");
    auto name = text_member(element, "name");
    if (!id || !name) return std::nullopt;
    std::string uuid = replace_all(*id, "-", "");
    if (!is_profile_id(uuid)) return std::nullopt;  // a site's profile id becomes a uuid and a file name
    return YggProfile{std::move(uuid), std::move(*name)};
}

std::optional<std::string> fetch_ygg_skin(std::string_view api_root, std::string_view profile_id) {
    const std::string url =
        std::string(api_root) + "/sessionserver/session/minecraft/profile/" + replace_all(profile_id, "-", "");
    auto r = send_once(http::Request::get(url));
    if (!r) return std::nullopt;
    auto doc = r->json_value();
    if (!doc || !doc->is_object() || !doc->contains("properties") || !(*doc)["properties"].is_array()) return std::nullopt;
    std::optional<std::string> value;
    for (const json& p : (*doc)["properties"])
        if (text_member(p, "name") == "textures") {
            value = text_member(p, "value");
            break;
        }
    if (!value) return std::nullopt;
    auto bytes = base64_decode_lenient(*value);
    if (!bytes) return std::nullopt;
    auto textures = parse_json(*bytes);
    if (!textures || !textures->is_object() || !textures->contains("textures")) return std::nullopt;
    const json& t = (*textures)["textures"];
    if (!t.is_object() || !t.contains("SKIN")) return std::nullopt;
    auto skin_url = text_member(t["SKIN"], "url");
    if (!skin_url) return std::nullopt;
    json domains;
    if (auto root = send_once(http::Request::get(std::string(api_root))); root && root->success())
        if (auto doc = root->json_value(); doc && doc->is_object() && doc->contains("skinDomains"))
            domains = (*doc)["skinDomains"];
    if (!allowed_texture_url(*skin_url, domains)) return std::nullopt;
    return fetch_skin_data_uri(*skin_url, 0);
}

Result<YggLoginResult> ygg_login(std::string server, std::string username, std::string password) {
    const auto [api_root, server_name] = QUARN_TRY(resolve_ygg_api(server));
    // The password goes only where nothing on the way can read it.
    if (!http::is_secure_url(api_root))
        return fail("皮肤站地址不是 https，为保护密码已拒绝登录：" + api_root, ErrorKind::refused);

    const json body = {
        {"agent", {{"name", "Minecraft"}, {"version", 1}}},
        {"password", password},
        {"requestUser", false},
        {"username", std::string(trim_unicode(username))},
    };
    auto r = QUARN_TRY(send_step(secret_post(api_root + "/authserver/authenticate", body), kLoginTexts));
    if (!r.success()) return std::unexpected(step_failure(r, kLoginTexts));
    const json reply = QUARN_TRY(step_reply(r, kLoginTexts));

    auto access_token = text_member(reply, "accessToken");
    if (!access_token) return fail("缺少 accessToken");
    std::string client_token = text_member(reply, "clientToken").value_or("");

    if (reply.contains("selectedProfile") && reply["selectedProfile"].is_object()) {
        const json& selected = reply["selectedProfile"];
        const std::string uuid = replace_all(text_member(selected, "id").value_or(""), "-", "");
        if (!is_profile_id(uuid)) return fail(std::string(kBadProfileId), ErrorKind::refused);
        return YggDone{.account = ygg_account(api_root, server_name, uuid, text_member(selected, "name").value_or("Player"),
                                                   std::move(*access_token), std::move(client_token))};
    }
    YggChoice choice;
    if (reply.contains("availableProfiles") && reply["availableProfiles"].is_array())
        for (const json& element : reply["availableProfiles"])
            if (auto profile = ygg_profile_from_json(element)) choice.profiles.push_back(std::move(*profile));
    if (choice.profiles.empty())
        return fail("你在「" + server_name + "」还没有创建任何角色，请先去皮肤站网页创建角色", ErrorKind::not_found);
    choice.access_token = std::move(*access_token);
    choice.client_token = std::move(client_token);
    choice.api_root = api_root;
    choice.server_name = server_name;
    return choice;
}

Result<Account> ygg_select_profile(std::string api_root, std::string server_name, std::string access_token,
                                   std::string client_token, std::string profile_id, std::string profile_name) {
    profile_id = replace_all(profile_id, "-", "");
    if (!is_profile_id(profile_id)) return fail(std::string(kBadProfileId), ErrorKind::refused);
    if (!http::is_secure_url(api_root))
        return fail("皮肤站地址不是 https，为保护登录令牌已拒绝：" + api_root, ErrorKind::refused);
    const json body = {
        {"accessToken", access_token},
        {"clientToken", client_token},
        {"selectedProfile", {{"id", profile_id}, {"name", profile_name}}},
    };
    auto r = QUARN_TRY(send_step(secret_post(api_root + "/authserver/refresh", body), kBindTexts));
    if (!r.success()) return std::unexpected(step_failure(r, kBindTexts));
    const json reply = QUARN_TRY(step_reply(r, kBindTexts));
    return ygg_account(api_root, server_name, profile_id, profile_name,
                       text_member(reply, "accessToken").value_or(access_token),
                       text_member(reply, "clientToken").value_or(client_token));
}

}  // namespace quarn::auth
