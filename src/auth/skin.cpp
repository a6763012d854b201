// Skins: a PNG picked on disk or fetched from a premium player, made an account's skin (uploaded
// to its service where it has one) or taken back to the default.
#include "auth/skin.hpp"

#include "auth/commands.hpp"
#include "auth/microsoft.hpp"
#include "auth/prepare.hpp"
#include "auth/skin_pack.hpp"
#include "game/endpoints.hpp"
#include "util/base64.hpp"
#include "util/failure.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"
#include "util/text.hpp"

namespace quarn::auth {

namespace {


constexpr std::string_view kPngPrefix = "data:image/png;base64,";
// Both load_skin_file and apply_skin refuse with this when the PNG exceeds kMaxSkinFile.
constexpr std::string_view kTooLarge = "皮肤文件不能超过 1 MB";
// A refusal's body is shown in the message; a long one is cut there.
constexpr std::size_t kMaxReplyShown = 64 * 1024;

Result<json> unknown_skin_action(const json& req) { return fail("未知皮肤操作: " + text_member_or(req, "action", "")); }

std::string png_data_uri(std::string_view png) { return std::string(kPngPrefix) + base64_encode(png); }

// Callers reach this only after ensure_account_fresh, which fails for a Yggdrasil account without
// ygg_server, so the dereference has a value; hyphens are removed from the uuid.
std::string profile_skin_url(const Account& account) {
    return *account.ygg_server + "/api/user/profile/" + replace_all(account.uuid, "-", "") + "/skin";
}

// A bare request: unlike sign_in_post or get_document it sets no interactive flag or body cap,
// leaving callers to set what they need.
http::Request request_of(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

Result<http::Response> get_document(const std::string& url) {
    return send_with_fallback([&] {
        http::Request r = http::Request::get(url);
        // Player lookups and session profiles are capped at 1 MiB (1 << 20).
        r.max_body = 1 << 20;
        r.interactive();
        return r;
    });
}

Result<SkinChange> upload(const Account& account, const std::string& model, const std::string& png) {
    const bool microsoft = account.kind == "microsoft";
    // Microsoft takes a "variant" field of "classic" or "slim"; a skin site takes "model", which
    // is "slim" for slim and empty for classic.
    const auto [content_type, body] =
        skin_multipart(microsoft ? "variant" : "model", microsoft ? model : (model == "slim" ? "slim" : ""), png);
    const std::string url = microsoft ? std::string(endpoints::mc_services) + "/minecraft/profile/skins"
                                      : profile_skin_url(account);
    auto r = QUARN_TRY(send_with_fallback([&] {
        http::Request request = request_of(microsoft ? "POST" : "PUT", url);
        request.bearer(account.access_token);
        request.bytes_body(body, content_type);
        request.max_body = kMaxReplyShown;
        return request;
    }));
    // Microsoft's refusal body is quoted in the message and kept whole as detail; a skin site's
    // refusal sends the user to the site's wardrobe instead.
    if (microsoft) {
        if (!r.success())
            return std::unexpected(Error{"上传至微软正版服务器失败 (HTTP " + http::status_text(r.status) + "): " +
                                             service_text(r.text().value_or("")),
                                         ErrorKind::refused, r.text().value_or("")});
        return SkinChange{account, "皮肤已成功上传至微软正版服务器，所有服务器与单人游戏均已生效！"};
    }
    if (!r.success())
        return fail("该外置皮肤站不支持客户端直传 (HTTP " + http::status_text(r.status) +
                        ")，请前往皮肤站网页角色衣柜更换后点击刷新",
                    ErrorKind::refused);
    return SkinChange{account, "皮肤已成功同步上传至外置皮肤站！"};
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> png_skin_size(std::string_view png) {
    constexpr std::string_view signature = "\x89PNG\r\n\x1A\n";
    // 24 bytes cover the 8-byte signature and the first chunk's length, type, width and height, so
    // the two reads below stay in range.
    if (png.size() < 24 || !png.starts_with(signature)) return fail("所选文件不是有效的 PNG 图片格式");
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    // Width and height are big-endian at offsets 16 and 20, where a PNG's first chunk, IHDR, holds
    // them.
    const std::uint32_t width = be32(16), height = be32(20);
    // Width must be 64 to 1024 with height equal or half, so 64×64, 64×32 and 128×128 pass while
    // 64×48 fails. Doubling in 64 bits keeps a huge height from wrapping to a passing value.
    const bool fits = width >= 64 && width <= 1024 && (height == width || std::uint64_t{height} * 2 == width);
    if (!fits)
        return fail("皮肤图片尺寸不合规（当前 " + std::to_string(width) + "×" + std::to_string(height) +
                    "），请选择标准 64×64、64×32 或高清正方形 PNG 皮肤文件");
    return std::pair{width, height};
}

// The body has two parts, the text field and then the PNG as "file"; the returned content type
// carries the boundary that separates them.
std::pair<std::string, std::string> skin_multipart(std::string_view field, std::string_view value, std::string_view png) {
    const std::string boundary = "----QuarnSkinBoundary" + std::to_string(unix_now_secs());
    std::string body;
    body.reserve(png.size() + 512);
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(field).append("\"\r\n");
    body.append("\r\n");
    body.append(value).append("\r\n");
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n");
    body.append("Content-Type: image/png\r\n");
    body.append("\r\n");
    body.append(png);
    body.append("\r\n--").append(boundary).append("--\r\n");
    return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

Result<SkinFile> load_skin_file(SkinFileReq req) {
    const std::string path(trim_unicode(req.path));
    if (path.empty()) return fail("未指定皮肤文件路径");
    // The read is capped at kMaxSkinFile; a successful read with no content is reported as too
    // large.
    auto read = read_regular_file(path, kMaxSkinFile);
    if (!read) return fail("读取皮肤文件失败: " + read.error().message, read.error());
    if (!*read) return fail(std::string(kTooLarge));
    const std::string& png = **read;
    const auto [width, height] = QUARN_TRY(png_skin_size(png));
    return SkinFile{png_data_uri(png), height, width};
}

Result<MojangSkin> fetch_mojang_skin(MojangSkinReq req) {
    const std::string name(trim_unicode(req.username));
    if (name.empty()) return fail("请输入要获取皮肤的正版玩家 ID");

    auto lookup = QUARN_TRY(get_document(std::string(endpoints::mojang_api) + "/users/profiles/minecraft/" +
                                         http::percent_encode(name)));
    // Both 404 and 204 mean no such player; the name is quoted as typed.
    if (lookup.status == 404 || lookup.status == 204) return fail("未找到正版玩家「" + name + "」", ErrorKind::not_found);
    if (lookup.error_status()) return std::unexpected(lookup.status_error());
    const json player = QUARN_TRY(lookup.json_value());
    const auto id = text_member(player, "id");
    if (!id) return fail("解析玩家 UUID 失败");
    // The service's spelling of the name is preferred over what was typed.
    std::string resolved = text_member(player, "name").value_or(name);

    auto session = QUARN_TRY(get_document(std::string(endpoints::mojang_session) + "/session/minecraft/profile/" + *id));
    if (session.error_status()) return std::unexpected(session.status_error());
    const json profile = QUARN_TRY(session.json_value());
    std::optional<std::string> value;
    // The textures property is base64 JSON; only its SKIN entry's url and metadata.model are used,
    // with the model defaulting to classic.
    if (profile.is_object() && profile.contains("properties") && profile["properties"].is_array())
        for (const json& p : profile["properties"])
            if (text_member(p, "name") == "textures") {
                value = text_member(p, "value");
                break;
            }
    if (!value) return fail("该玩家暂未设置自定义正版皮肤");
    const auto decoded = base64_decode_lenient(*value);
    if (!decoded) return fail("解析皮肤纹理属性失败");
    const auto parsed = parse_json(*decoded);
    if (!parsed) return fail("解析皮肤纹理属性失败", parsed.error());
    const json& textures = *parsed;
    const json* skin = nullptr;
    if (textures.is_object() && textures.contains("textures") && textures["textures"].is_object() &&
        textures["textures"].contains("SKIN"))
        skin = &textures["textures"]["SKIN"];
    const auto url = skin ? text_member(*skin, "url") : std::nullopt;
    if (!url) return fail("未找到该玩家的皮肤贴图链接");
    std::string model = "classic";
    if (skin->contains("metadata") && text_member((*skin)["metadata"], "model") == "slim") model = "slim";

    // The texture is downloaded and checked as a PNG like any other skin.
    auto data_uri = fetch_skin_data_uri(*url);
    if (!data_uri) return fail("下载正版皮肤贴图失败");
    return MojangSkin{std::move(*data_uri), std::move(model), std::move(resolved)};
}

Result<SkinChange> apply_skin(SkinApplyReq req) {
    if (!req.account) return fail("账号信息无效");
    const std::string skin(trim_unicode(req.skin_data_uri));
    // Any model but "slim" is stored and sent as "classic".
    const std::string model = req.model == "slim" ? "slim" : "classic";
    // All checks on the image run before the account is renewed, so bad input never costs a
    // request.
    const auto b64 = strip_data_uri_prefix(skin);
    if (!b64) return fail("皮肤数据格式无效");
    const auto png = base64_decode_lenient(*b64);
    if (!png) return fail("解析皮肤 Base64 失败");
    if (png->size() > kMaxSkinFile) return fail(std::string(kTooLarge));
    QUARN_TRY(png_skin_size(*png));

    // Renewal may give new tokens; the change carries that renewed account, not the one passed in.
    const Account account = QUARN_TRY(ensure_account_fresh(*req.account));
    SkinChange change;
    if (account.kind == "microsoft" || account.kind == "yggdrasil") {
        change = QUARN_TRY(upload(account, model, *png));
    } else {
        // Offline accounts have no service; the skin is only stored on the account.
        change = SkinChange{account, "离线自定义皮肤已保存！启动游戏时夸恩将自动为您挂载本地皮肤包，进游戏即刻可见。"};
    }
    // The trimmed data URI is stored as given, not re-encoded from the decoded bytes.
    change.account.skin = skin;
    change.account.skin_model = model;
    return change;
}

Result<SkinChange> reset_skin(SkinResetReq req) {
    if (!req.account) return fail("账号信息无效");
    Account account = QUARN_TRY(ensure_account_fresh(*req.account));
    // Only online kinds have a service to clear; for offline accounts no request is sent.
    std::optional<std::string> url;
    if (account.kind == "microsoft") url = std::string(endpoints::mc_services) + "/minecraft/profile/skins/active";
    else if (account.kind == "yggdrasil") url = profile_skin_url(account);
    if (url) {
        // The DELETE goes straight to the proxied client without send_with_fallback, and its
        // result, even a failure, is ignored.
        http::Request request = request_of("DELETE", *url);
        request.bearer(account.access_token);
        request.max_body = kMaxReplyShown;
        (void)http::proxied_client().send(request);  // the default skin is shown here whatever the service says
    }
    account.skin.reset();
    account.skin_model.reset();
    return SkinChange{std::move(account), "已恢复默认角色皮肤"};
}

const ActionTable<json>& skin_actions() {
    // Built once on first use; each action name maps to one command, and any other name goes to
    // unknown_skin_action.
    static const ActionTable<json> table(
        {
            action<&load_skin_file>("load_file"),
            action<&fetch_mojang_skin>("fetch_mojang"),
            action<&apply_skin>("apply"),
            action<&reset_skin>("reset"),
        },
        otherwise<&unknown_skin_action>());
    return table;
}

// A request without "action" is run under the empty name and so reaches the fallback.
Result<json> skin_ctl(json req) { return skin_actions().run(text_member_or(req, "action", ""), req); }

}  // namespace quarn::auth
