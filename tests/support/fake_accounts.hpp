#pragma once
// Loopback fakes of the sign-in services: Microsoft's chain (token endpoints, Xbox Live, XSTS,
// Minecraft services and the skin images), a Yggdrasil skin site, and authlib-injector's
// release site with its mirror. Each answers the happy path by default; a test changes one
// route with `server().on(path, …)` to script a refusal.
//
//     FakeMicrosoft ms;
//     EndpointOverride ov(ms.endpoint_map());           // the real origins now lead here
//     ms.server().on("/xsts/xsts/authorize", FakeResponse::json({{"XErr", 2148916238}}, 401));

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http.hpp"
#include "util/json.hpp"

namespace quarn::test {

// Bytes that pass the skin size rule: the PNG signature and an IHDR of `width`×`height`,
// followed by `filler` bytes.
std::string png_skin(std::uint32_t width, std::uint32_t height, std::size_t filler = 40);

// Microsoft account, identity platform, Xbox Live, XSTS, Minecraft services and the textures
// host on one server, under "/live", "/identity", "/xbl", "/xsts", "/mc" and "/tex".
class FakeMicrosoft {
public:
    FakeMicrosoft();

    FakeHttpServer& server() { return server_; }
    const FakeHttpServer& server() const { return server_; }
    // Real origin -> loopback base, for EndpointOverride or an endpoints file.
    std::map<std::string, std::string> endpoint_map() const;

    // What the default replies hand out.
    static constexpr std::string_view ms_access = "ms-access-token";
    static constexpr std::string_view ms_refresh = "ms-refresh-token";
    static constexpr std::string_view xbl_token = "xbl-token";
    static constexpr std::string_view user_hash = "uhs-1234";
    static constexpr std::string_view xsts_token = "xsts-token";
    static constexpr std::string_view mc_access = "mc-access-token";
    static constexpr std::string_view profile_id = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
    static constexpr std::string_view profile_name = "Notch2";
    // The active skin, as Mojang's textures host serves it (plain http).
    static constexpr std::string_view skin_url = "http://textures.minecraft.net/texture/active";
    const std::string& skin_png() const { return skin_; }

private:
    FakeHttpServer server_;
    std::string skin_;
};

// A Yggdrasil skin site: its web root points to "/api/yggdrasil" with the API-location header;
// sign-in with `username` and `password`; the characters of `profiles`; validate, refresh and
// skin upload and reset; each character's skin in the session service.
class FakeYggdrasil {
public:
    struct Profile {
        std::string id;  // as the site writes it (with hyphens)
        std::string name;
    };

    explicit FakeYggdrasil(std::vector<Profile> profiles, bool select_single = false,
                           std::string server_name = "测试皮肤站");

    FakeHttpServer& server() { return server_; }
    const FakeHttpServer& server() const { return server_; }
    // The address the site is known by (its loopback address unless it stands for a real site,
    // such as the preset skin site mapped here through QUARN_ENDPOINTS).
    void set_public_base(std::string base);
    std::string public_base() const;
    std::string api_root() const { return public_base() + "/api/yggdrasil"; }

    std::string username = "player@example.com";
    std::string password = "pw-Secret-42";
    const std::string& skin_png() const { return skin_; }

    // Tokens the site has handed out and still accepts.
    bool accepts(const std::string& access_token) const;
    // The requests that reached one API path (after "/api/yggdrasil").
    std::vector<FakeRequest> api_requests(std::string_view path) const;

private:
    FakeResponse authenticate(const FakeRequest& r);
    FakeResponse refresh(const FakeRequest& r);
    std::string issue(const std::string& prefix);

    FakeHttpServer server_;
    std::vector<Profile> profiles_;
    bool select_single_;
    std::string server_name_;
    std::string skin_;
    mutable std::mutex mutex_;
    std::string public_base_;
    std::set<std::string> valid_;
    int issued_ = 0;
};

// authlib-injector's release site ("/official") and the download mirror ("/bmcl"), both
// publishing release 53 with the jar's SHA-256.
class FakeAuthlibInjector {
public:
    explicit FakeAuthlibInjector(std::string jar);

    FakeHttpServer& server() { return server_; }
    std::map<std::string, std::string> endpoint_map() const;
    const std::string& jar() const { return jar_; }
    // The metadata as both sites publish it (download address on the official site).
    json latest() const;
    // Loopback paths of the two metadata documents and the two copies of the jar.
    static constexpr std::string_view official_latest = "/official/artifact/latest.json";
    static constexpr std::string_view mirror_latest = "/bmcl/mirrors/authlib-injector/artifact/latest.json";
    static constexpr std::string_view official_jar = "/official/artifact/53/authlib-injector-1.2.5.jar";
    static constexpr std::string_view mirror_jar = "/bmcl/mirrors/authlib-injector/artifact/53/authlib-injector-1.2.5.jar";

private:
    FakeHttpServer server_;
    std::string jar_;
};

// A jar holding a JVM agent (Premain-Class FakeAgent) that prints "AGENT {its argument}" when
// the JVM loads it, compiled here with this machine's javac; throws when javac fails.
std::string fake_agent_jar();

}  // namespace quarn::test
