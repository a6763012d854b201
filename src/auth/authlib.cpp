// authlib-injector: the JVM agent that sends a game started with a Yggdrasil account to that
// account's skin site. One jar per game root, fetched on first use.
//
// The jar is code that runs inside the game, so it is only ever used after a check: it is
// downloaded only from the project's own site or its copy on the download mirror, against the
// SHA-256 that the release metadata publishes, and that digest is kept beside the jar. Every
// launch checks the jar against it again; a jar that fails is fetched anew, never run.
#include <cctype>
#include <system_error>

#include "auth/prepare.hpp"
#include "game/endpoints.hpp"
#include "util/base64.hpp"
#include "util/download.hpp"
#include "util/endpoints.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::auth {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMetadata = 1 << 20;
// The prefetched document travels in one JVM argument (Base64, a third longer), which must stay
// well under the system's limit for one argument (128 KiB).
constexpr std::size_t kMaxPrefetch = 64 * 1024;

struct Release {
    std::string download_url;
    std::string sha256;
};

// Only the project's site and the mirror serve the agent.
bool trusted_host(std::string_view url) {
    const auto origin = endpoints::origin_of(url);
    return origin && (origin == endpoints::origin_of(endpoints::authlib_injector) ||
                      origin == endpoints::origin_of(endpoints::authlib_injector_mirror));
}

std::optional<json> get_json(const std::string& url, std::size_t cap) {
    http::Request request = http::Request::get(url);
    request.max_body = cap;
    auto r = http::proxied_client().send(request);
    if (!r || r->error_status()) return std::nullopt;
    auto doc = r->json_value();
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The current release from the first metadata address that names a trusted download with its
// SHA-256. When none does, the failure says why the last metadata read was of no use.
Result<Release> latest_release(DownloadSource source) {
    const bool mirror_first = source == DownloadSource::bmclapi;
    const std::string official(endpoints::authlib_injector), mirror(endpoints::authlib_injector_mirror);
    std::string why = "获取 authlib-injector 下载地址失败";
    for (const std::string& base : mirror_first ? std::vector{mirror, official} : std::vector{official, mirror}) {
        auto doc = get_json(base + "/artifact/latest.json", kMaxMetadata);
        if (!doc) continue;
        auto url = text_member(*doc, "download_url");
        std::optional<std::string> sha256;
        if (doc->contains("checksums")) sha256 = text_member((*doc)["checksums"], "sha256");
        if (url && !sha256) {
            why = "authlib-injector 的发布信息缺少 SHA-256 校验值（checksums.sha256），为安全起见已停止下载";
            continue;
        }
        if (url && !is_hex_digest(*sha256, HashKind::sha256)) {
            why = "authlib-injector 的发布信息中的 SHA-256 校验值无效，为安全起见已停止下载";
            continue;
        }
        if (!url) continue;
        if (mirror_first) *url = replace_all(*url, official, mirror);
        if (!trusted_host(*url)) continue;
        return Release{std::move(*url), ascii_lower(*sha256)};
    }
    return fail(why);
}

// The digest recorded when the jar was fetched, when the jar still matches it.
bool jar_checked(const fs::path& jar, const fs::path& record) {
    std::error_code ec;
    if (!fs::is_regular_file(jar, ec)) return false;
    auto text = read_file(record);
    if (!text) return false;
    const auto doc = parse_json(*text);
    if (!doc) return false;
    auto sha256 = text_member(*doc, "sha256");
    if (!sha256 || !is_hex_digest(*sha256, HashKind::sha256)) return false;
    auto actual = file_hash_hex(jar, HashKind::sha256);
    return actual && hex_digest_equal(*sha256, *actual);
}

}  // namespace

fs::path authlib_injector_jar(const fs::path& root) {
    return root / "libraries" / "moe" / "yushi" / "authlibinjector" / "authlib-injector.jar";
}

Result<std::vector<std::string>> ensure_authlib_injector(Job& job, const fs::path& root, std::string_view api_root) {
    const fs::path jar = authlib_injector_jar(root);
    const fs::path record = fs::path(jar).replace_extension(".json");
    if (!jar_checked(jar, record)) {
        std::error_code ec;
        if (fs::exists(jar, ec)) {
            job.log(Level::warn, "authlib-injector 组件校验未通过，正在重新下载…");
            fs::remove(jar, ec);
        } else {
            job.log(Level::info, "首次使用外置登录，正在下载 authlib-injector 组件…");
        }
        fs::remove(record, ec);
        const auto release = QUARN_TRY(latest_release(job.source()));
        QUARN_TRY(download_file(DownloadItem{.url = release.download_url, .path = jar, .sha256 = release.sha256},
                                DownloadSource::official, &job));
        (void)write_file_atomic(record, json{{"download_url", release.download_url}, {"sha256", release.sha256}}.dump(2));
    }

    std::vector<std::string> args{"-javaagent:" + path_text(jar) + "=" + std::string(api_root)};
    http::Request prefetch = http::Request::get(std::string(api_root));
    prefetch.max_body = kMaxPrefetch;
    if (auto r = http::proxied_client().send(prefetch); r && r->success() && !r->body_error) {
        const std::string text = utf8_lossy(r->body);
        if (parse_json(text))
            args.push_back("-Dauthlibinjector.yggdrasil.prefetched=" + base64_encode(text));
    }
    return args;
}

}  // namespace quarn::auth
