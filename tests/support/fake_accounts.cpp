/*
 * Runs loopback HTTP fakes of Microsoft's sign-in chain, a Yggdrasil skin site and
 * authlib-injector's release site, each by registering route handlers on its own FakeHttpServer in
 * the constructor. Tests point the client at them through endpoint_map, which maps each real
 * origin to a path prefix on that server, so a real URL's path lands on the matching route.
 * FakeYggdrasil keeps its mutable state (public base, issued tokens, token counter) behind one
 * mutex because both handlers and test code reach it. Tokens become valid only through
 * authenticate or refresh, so the validate, refresh and profile routes accept nothing before a
 * sign-in.
 */
#include "support/fake_accounts.hpp"

#include "game/endpoints.hpp"
#include "support/fake_mojang.hpp"
#include "support/loader_hosts.hpp"
#include "util/base64.hpp"
#include "util/hash.hpp"

namespace quarn::test {

namespace ep = quarn::endpoints;

// After the 8-byte signature come an IHDR chunk header announcing 13 data bytes, then width and
// height big-endian; png_skin(64, 64, n) writes 00 00 00 40 twice after "IHDR".
std::string png_skin(std::uint32_t width, std::uint32_t height, std::size_t filler) {
    std::string png = "\x89PNG\r\n\x1A\n";
    // The explicit length is needed because the literal holds NUL bytes, which would end a plain
    // C-string conversion early.
    png += std::string("\0\0\0\x0DIHDR", 8);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
    png += std::string(filler, 'k');
    return png;
}

namespace {

std::optional<json> body_json(const FakeRequest& r) {
    // Parsing without exceptions turns a malformed body into a discarded value, reported here as
    // nullopt.
    json doc = json::parse(r.body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// A missing key, a non-object document or a non-string value all yield an empty string, so callers
// compare the result directly.
std::string text_of(const json& doc, const char* key) {
    return doc.is_object() && doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : std::string();
}

std::string textures_value(const std::string& id, const std::string& name, const std::string& url) {
    const json textures = {{"timestamp", 1700000000000}, {"profileId", id}, {"profileName", name},
                           {"textures", {{"SKIN", {{"url", url}}}}}};
    return base64_encode(textures.dump());
}

std::string strip_hyphens(const std::string& id) {
    std::string out;
    for (char c : id)
        if (c != '-') out.push_back(c);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FakeMicrosoft::FakeMicrosoft() : skin_(png_skin(64, 64, 300)) {
    const json token = {{"token_type", "bearer"}, {"expires_in", 3600}, {"access_token", ms_access},
                        {"refresh_token", ms_refresh}};
    server_.on("/live/oauth20_token.srf", FakeResponse::json(token));
    server_.on("/identity/consumers/oauth2/v2.0/token", FakeResponse::json(token));
    // The sign-in page, which here ends at once as if the player had signed in.
    server_.on("/live/oauth20_authorize.srf",
               FakeResponse::redirect("/live/oauth20_desktop.srf?code=M.C5_fake%2Bcode&lc=2052"));
    server_.on("/xbl/user/authenticate",
               FakeResponse::json({{"Token", xbl_token}, {"DisplayClaims", {{"xui", {{{"uhs", user_hash}}}}}}}));
    server_.on("/xsts/xsts/authorize",
               FakeResponse::json({{"Token", xsts_token}, {"DisplayClaims", {{"xui", {{{"uhs", user_hash}}}}}}}));
    server_.on("/mc/authentication/login_with_xbox",
               FakeResponse::json({{"username", "x"}, {"access_token", mc_access}, {"expires_in", 86400}}));
    // Only a header of exactly "Bearer " plus mc_access gets the profile; a missing header also
    // compares unequal and gets 401. The active skin is the second entry, after an inactive one.
    server_.on("/mc/minecraft/profile", [](const FakeRequest& r) {
        if (r.header("Authorization") != "Bearer " + std::string(mc_access)) return FakeResponse::with_status(401);
        return FakeResponse::json(
            {{"id", profile_id},
             {"name", profile_name},
             {"skins",
              {{{"state", "INACTIVE"}, {"url", "http://textures.minecraft.net/texture/old"}, {"variant", "CLASSIC"}},
               {{"state", "ACTIVE"}, {"url", skin_url}, {"variant", "slim"}}}}});
    });
    // Serves the path "/texture/active" of skin_url under the "/tex" prefix that endpoint_map
    // gives the textures origin.
    server_.on("/tex/texture/active", FakeResponse::bytes(skin_, "image/png"));
    server_.on("/mc/minecraft/profile/skins", FakeResponse::json(json::object()));
    server_.on("/mc/minecraft/profile/skins/active", FakeResponse::json(json::object()));
}

// A request to mc_services plus "/minecraft/profile", for example, arrives here as
// "/mc/minecraft/profile".
std::map<std::string, std::string> FakeMicrosoft::endpoint_map() const {
    return {{std::string(ep::ms_login), server_.url("/live")},
            {std::string(ep::ms_identity), server_.url("/identity")},
            {std::string(ep::xbox_user_auth), server_.url("/xbl")},
            {std::string(ep::xbox_xsts), server_.url("/xsts")},
            {std::string(ep::mc_services), server_.url("/mc")},
            {std::string(ep::mojang_textures), server_.url("/tex")}};
}

// ---------------------------------------------------------------------------------------------

FakeYggdrasil::FakeYggdrasil(std::vector<Profile> profiles, bool select_single, std::string server_name)
    : profiles_(std::move(profiles)),
      select_single_(select_single),
      server_name_(std::move(server_name)),
      skin_(png_skin(64, 32, 200)) {
    const std::string api = "/api/yggdrasil";
    server_.on("/", [](const FakeRequest&) {
        return FakeResponse::text("<html>skin site</html>").header("Content-Type", "text/html")
            .header("X-Authlib-Injector-API-Location", "/api/yggdrasil/");
    });
    server_.on(api, [this](const FakeRequest&) {
        // Its textures are on the host it is known by.
        std::string host = public_base().substr(public_base().find("://") + 3);
        host = host.substr(0, host.find_first_of(":/"));
        const json meta = {{"meta", {{"serverName", server_name_}, {"implementationName", "fake"}}},
                           {"skinDomains", {"127.0.0.1", host}},
                           {"signaturePublickey", "-----BEGIN PUBLIC KEY-----\nfake\n-----END PUBLIC KEY-----\n"}};
        return FakeResponse::json(meta).header("X-Authlib-Injector-API-Location", "/api/yggdrasil/");
    });
    server_.on(api + "/authserver/authenticate", [this](const FakeRequest& r) { return authenticate(r); });
    server_.on(api + "/authserver/refresh", [this](const FakeRequest& r) { return refresh(r); });
    // Answers 204 only for a token the site issued; an unparsable body or unknown token gets 403.
    server_.on(api + "/authserver/validate", [this](const FakeRequest& r) {
        const auto body = body_json(r);
        return body && accepts(text_of(*body, "accessToken")) ? FakeResponse::with_status(204)
                                                             : FakeResponse::json({{"error", "ForbiddenOperationException"}}, 403);
    });
    // The last path segment is the id without hyphens, compared with each profile's id after
    // strip_hyphens; an unknown id gets 204.
    server_.on_prefix(api + "/sessionserver/session/minecraft/profile/", [this, api](const FakeRequest& r) {
        const std::string id = r.path.substr((api + "/sessionserver/session/minecraft/profile/").size());
        for (const auto& p : profiles_)
            if (strip_hyphens(p.id) == id)
                return FakeResponse::json({{"id", id},
                                           {"name", p.name},
                                           {"properties", {{{"name", "textures"},
                                                            {"value", textures_value(id, p.name, public_base() + "/textures/" + id)}}}}});
        return FakeResponse::with_status(204);
    });
    // Every texture path returns the same skin_, whatever id it names.
    server_.on_prefix("/textures/", [this](const FakeRequest&) { return FakeResponse::bytes(skin_, "image/png"); });
    server_.on_prefix(api + "/api/user/profile/", [this](const FakeRequest& r) {
        const auto auth = r.header("Authorization").value_or("");
        // The token is whatever follows the 7-character "Bearer " prefix, and it must be one the
        // site issued.
        if (!auth.starts_with("Bearer ") || !accepts(auth.substr(7))) return FakeResponse::with_status(401);
        return FakeResponse::with_status(204);
    });
}

void FakeYggdrasil::set_public_base(std::string base) {
    std::lock_guard lock(mutex_);
    public_base_ = std::move(base);
}

std::string FakeYggdrasil::public_base() const {
    std::lock_guard lock(mutex_);
    // An empty public_base_ means none was set, so the server's own base is used.
    return public_base_.empty() ? server_.base() : public_base_;
}

bool FakeYggdrasil::accepts(const std::string& access_token) const {
    std::lock_guard lock(mutex_);
    return valid_.contains(access_token);
}

std::vector<FakeRequest> FakeYggdrasil::api_requests(std::string_view path) const {
    std::vector<FakeRequest> out;
    for (auto& r : server_.requests())
        if (r.path == "/api/yggdrasil" + std::string(path)) out.push_back(r);
    return out;
}

// One counter serves all prefixes, so the first sign-in yields "ygg-access-1" and a refresh after
// it "ygg-bound-2"; each token is added to valid_.
std::string FakeYggdrasil::issue(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::string token = prefix + std::to_string(++issued_);
    valid_.insert(token);
    return token;
}

// Only the exact username and password pass; selectedProfile is filled only when select_single_ is
// set and there is exactly one profile.
FakeResponse FakeYggdrasil::authenticate(const FakeRequest& r) {
    const auto body = body_json(r);
    if (!body || text_of(*body, "username") != username || text_of(*body, "password") != password)
        return FakeResponse::json({{"error", "ForbiddenOperationException"}, {"errorMessage", "输入的邮箱与密码不匹配"}}, 403);
    json profiles = json::array();
    for (const auto& p : profiles_) profiles.push_back({{"id", p.id}, {"name", p.name}});
    json reply = {{"accessToken", issue("ygg-access-")}, {"clientToken", "ygg-client"}, {"availableProfiles", profiles}};
    if (select_single_ && profiles_.size() == 1) reply["selectedProfile"] = profiles[0];
    return FakeResponse::json(reply);
}

FakeResponse FakeYggdrasil::refresh(const FakeRequest& r) {
    const auto body = body_json(r);
    if (!body || !accepts(text_of(*body, "accessToken")))
        return FakeResponse::json({{"error", "ForbiddenOperationException"}, {"errorMessage", "无效的令牌"}}, 403);
    // The new token comes from issue and so is accepted from then on; clientToken and
    // selectedProfile are echoed from the request.
    json reply = {{"accessToken", issue("ygg-bound-")}, {"clientToken", text_of(*body, "clientToken")}};
    if (body->contains("selectedProfile")) reply["selectedProfile"] = (*body)["selectedProfile"];
    return FakeResponse::json(reply);
}

// ---------------------------------------------------------------------------------------------

FakeAuthlibInjector::FakeAuthlibInjector(std::string jar) : jar_(std::move(jar)) {
    // latest() is evaluated once here, so the published checksum is that of the constructor's jar;
    // jar_ is already set because members are initialized before the body runs.
    server_.on(std::string(official_latest), FakeResponse::json(latest()));
    server_.on(std::string(mirror_latest), FakeResponse::json(latest()));
    server_.on(std::string(official_jar), FakeResponse::bytes(jar_, "application/java-archive"));
    server_.on(std::string(mirror_jar), FakeResponse::bytes(jar_, "application/java-archive"));
}

// download_url sits on the real authlib-injector origin; through endpoint_map it becomes
// "/official/artifact/53/authlib-injector-1.2.5.jar", the path official_jar serves.
json FakeAuthlibInjector::latest() const {
    return {{"build_number", 53},
            {"version", "1.2.5"},
            {"release_time", "2023-08-05T08:58:43.934Z"},
            {"download_url", std::string(ep::authlib_injector) + "/artifact/53/authlib-injector-1.2.5.jar"},
            {"checksums", {{"sha256", sha256_hex(jar_)}}}};
}

std::map<std::string, std::string> FakeAuthlibInjector::endpoint_map() const {
    return {{std::string(ep::authlib_injector), server_.url("/official")},
            {std::string(ep::bmclapi), server_.url("/bmcl")}};
}

// The agent prints its argument and whether the system property
// authlibinjector.yggdrasil.prefetched is set, so a test can read both from the JVM's output.
std::string fake_agent_jar() {
    static constexpr std::string_view source = R"(
public class FakeAgent {
    public static void premain(String args) {
        System.out.println("AGENT " + args);
        System.out.println("PREFETCHED " + (System.getProperty("authlibinjector.yggdrasil.prefetched") != null));
    }
}
)";
    // The manifest ends with an empty line because a jar manifest's last header must end in a
    // newline.
    return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nPremain-Class: FakeAgent\r\n\r\n"},
                     {"FakeAgent.class", compile_java_class(source, "FakeAgent")}});
}

}  // namespace quarn::test
