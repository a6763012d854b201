/*
 * Checks how an update check reads a source: a GitHub releases list, a manifest at an https
 * address or in a local file, and the configuration file behind them. The fixture points each
 * public host at a loopback fake and the program's location at a temporary folder, so requests can
 * be inspected and a configuration file written there is the one read. release and asset build the
 * JSON the releases API returns. ctl sends a request through updater_ctl, while other tests call
 * check_github_releases and check_manifest_feed directly. Every answer is compared against the
 * build's current version, 0.3.3.
 */
#include "updater/check.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/recording_app.hpp"
#include "updater/commands.hpp"
#include "updater/source.hpp"
#include "util/http.hpp"
#include "util/proxy.hpp"

namespace quarn::updater {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::TempDir;

// Linux x86-64 form; every check here picks assets and manifest keys for it.
const UpdateForm linux_x64{platform::OsInfo::linux_x64()};

// The releases API and the web site on one loopback fake; the program's own file (and so its
// configuration folder) in a temporary folder.
struct UpdateCheckTest : ::testing::Test {
    test::ScopedEnv env;
    FakeHttpServer server;
    TempDir program_dir;
    // Optional so the override is built in the constructor body, after the environment and proxy
    // cache are set; declared after server, it is destroyed before it.
    std::optional<test::EndpointOverride> endpoints;
    test::RecordingApp app;

    UpdateCheckTest() {
        // Proxies are removed so requests go straight to the loopback fake, and
        // QUARN_UPDATE_TARGET names a file in program_dir, which makes program_dir the folder
        // whose update-config.json is read, as ArgumentsThenConfigurationFileThenNothing shows.
        env.without_proxies().set("QUARN_UPDATE_TARGET", (program_dir / "quarn").string());
        // A proxy looked up by an earlier test could still be cached; clearing it makes the lookup
        // see the environment just set.
        proxy::clear_proxy_cache();
        // Each origin gets its own path prefix on the one fake, so the API (/api), the web site
        // (/web) and the https and plain-http manifest hosts stay apart; a route a test registers
        // carries the matching prefix, as in /api/repos/me/quarn/releases.
        endpoints.emplace(std::map<std::string, std::string>{{"https://api.github.com", server.url("/api")},
                                                             {"https://github.com", server.url("/web")},
                                                             {"https://updates.example.com", server.url("/feeds")},
                                                             {"http://updates.example.com", server.url("/plain")}});
    }

    // Runs a request through updater_ctl, which dispatches on its "action" field, so these tests
    // also show how the feed and token arguments are picked.
    Result<json> ctl(json req) { return updater_ctl(app, std::move(req)); }
    // Gives the error message, or the whole answer after a "(no error) " marker, so an unexpected
    // success fails showing what it returned instead of matching an error text.
    std::string error_of(const Result<json>& r) { return r ? "(no error) " + r->dump() : r.error().message; }
};

// One entry as the releases API lists it. prerelease is set when the tag contains "beta". The body
// has a heading line, CRLF endings and one "- " item; the tests expect only "修复 <tag>", so the
// heading is dropped, the marker stripped and the line endings removed.
json release(std::string tag, json assets = json::array(), bool draft = false) {
    return json{{"tag_name", tag},
                {"name", "Quarn " + tag},
                {"draft", draft},
                {"prerelease", tag.find("beta") != std::string::npos},
                {"published_at", "2025-03-04T05:06:07Z"},
                {"body", "## 变化\r\n- 修复 " + tag + "\r\n"},
                {"assets", std::move(assets)}};
}

// The digest is "sha256:" and 64 'c's, and the check reports only the 64 hex characters. url is
// the API address offered with a token; browser_download_url is the public one offered without.
json asset(std::string name, std::uint64_t size) {
    return json{{"name", name},
                {"size", size},
                {"digest", "sha256:" + std::string(64, 'c')},
                {"url", "https://api.github.com/repos/me/quarn/releases/assets/" + name},
                {"browser_download_url", "https://github.com/me/quarn/releases/download/v/" + name}};
}

// The draft v9.9.9 has the highest version, yet the beta is reported as latest, so drafts are
// dropped before versions are compared; the beta still counts as an update over the current 0.3.3.
TEST_F(UpdateCheckTest, LatestReleaseSkipsDraftsAndOffersTheLinuxProgram) {
    const json releases = json::array(
        {release("v9.9.9", json::array({asset("quarn-linux-x86_64", 1)}), true),
         release("v0.4.0-beta.2", json::array({asset("quarn.exe", 700000), asset("quarn-linux-aarch64", 800000),
                                               asset("quarn-linux-x86_64", 900000)})),
         release("v0.3.2")});
    server.on("/api/repos/me/quarn/releases", FakeResponse::json(releases));

    // No token: no Authorization header is sent and private_auth stays false.
    auto r = check_github_releases("me/quarn", "", linux_x64);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const json got = *r;
    EXPECT_EQ(got["current_version"], "0.3.3");
    EXPECT_EQ(got["has_update"], true);
    EXPECT_EQ(got["latest_version"], "0.4.0-beta.2");
    // Only the day part of published_at, before the 'T', is kept.
    EXPECT_EQ(got["date"], "2025-03-04");
    EXPECT_EQ(got["title"], "Quarn v0.4.0-beta.2");
    EXPECT_EQ(got["notes"], json::array({"修复 v0.4.0-beta.2"}));
    EXPECT_EQ(got["announcement"], "");
    EXPECT_EQ(got["mandatory"], false);
    EXPECT_EQ(got["private_auth"], false);
    // Of the three assets only quarn-linux-x86_64 suits linux_x64: the .exe is for Windows and
    // aarch64 is another processor. Without a token its public address is offered.
    EXPECT_EQ(got["download_url"], "https://github.com/me/quarn/releases/download/v/quarn-linux-x86_64");
    EXPECT_EQ(got["file_size"], 900000);
    // The "sha256:" prefix of the digest is removed.
    EXPECT_EQ(got["sha256"], std::string(64, 'c'));
    // unconfigured appears only when no source exists at all.
    EXPECT_FALSE(got.contains("unconfigured"));
    // history holds both non-draft releases in the order listed; each entry has version, date,
    // title and notes but no download fields.
    ASSERT_EQ(got["history"].size(), 2u);
    EXPECT_EQ(got["history"][1], (json{{"version", "0.3.2"}, {"date", "2025-03-04"}, {"title", "Quarn v0.3.2"},
                                       {"notes", json::array({"修复 v0.3.2"})}}));

    const FakeRequest sent = server.requests().back();
    // per_page=10 is the whole query string sent.
    EXPECT_EQ(sent.query, "per_page=10");
    EXPECT_EQ(sent.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(sent.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

// A feed given as the repository's web address becomes its releases API call. The API answers with
// a 301 to a renamed repository; the relative Location is resolved against the API host, which the
// override maps back under /api.
TEST_F(UpdateCheckTest, TheTokenGoesToTheApiOnlyAndNeverOnARedirect) {
    server.on("/api/repos/me/quarn/releases", FakeResponse::redirect("/repos/me/renamed/releases?per_page=10", 301));
    server.on("/api/repos/me/renamed/releases",
              FakeResponse::json(json::array({release("v0.4.0", json::array({asset("quarn-linux", 600000)}))})));

    // The token arrives with spaces around it and is sent as "Bearer secret", so it is trimmed.
    auto r = ctl({{"action", "check"}, {"feed", "https://github.com/me/quarn/releases"}, {"token", " secret "}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ((*r)["private_auth"], true);
    // With a token the API address of the asset is offered: the install fetches it with the token.
    EXPECT_EQ((*r)["download_url"], "https://api.github.com/repos/me/quarn/releases/assets/quarn-linux");
    const auto requests = server.requests();
    // Two requests, the original and the followed redirect: the token goes only on the first, even
    // though the redirect stays on the same API host.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
}

// Maps each refused answer to the text a user sees. The token decides between a private-repository
// hint and a plain refusal; a rate-limit sign (x-ratelimit-remaining of 0, or any Retry-After)
// overrides both, with or without a token, while a remaining count of 59 is no limit.
TEST_F(UpdateCheckTest, RefusalsOfTheReleasesApi) {
    struct Case {
        int status;
        const char* token;
        std::string expected;
        // An optional response header; an empty name means none is added.
        std::pair<std::string, std::string> header = {};
    };
    const Case cases[] = {
        {404, "", "未找到该仓库（若为私有仓库 Private Repo，请在更新源配置中填入只读访问 Token）"},
        {404, "t", "GitHub Releases 请求出错 (HTTP 404 内容不存在)"},
        {401, "t", "私有仓库访问令牌无效或无权限 (HTTP 401 需要登录或登录已失效)"},
        {403, "t", "私有仓库访问令牌无效或无权限 (HTTP 403 没有权限)"},
        // Without a token there is no token to be wrong: the site refused, or limits requests.
        {403, "", "GitHub 拒绝了请求 (HTTP 403 没有权限)"},
        {401, "", "GitHub 拒绝了请求 (HTTP 401 需要登录或登录已失效)"},
        {403, "", "GitHub 接口访问次数已达上限，请稍后再试 (HTTP 403 没有权限)", {"x-ratelimit-remaining", "0"}},
        {403, "t", "GitHub 接口访问次数已达上限，请稍后再试 (HTTP 403 没有权限)", {"x-ratelimit-remaining", "0"}},
        {403, "", "GitHub 接口访问次数已达上限，请稍后再试 (HTTP 403 没有权限)", {"Retry-After", "60"}},
        {403, "", "GitHub 拒绝了请求 (HTTP 403 没有权限)", {"X-RateLimit-Remaining", "59"}},
        {500, "", "GitHub Releases 请求出错 (HTTP 500 服务器内部错误)"},
    };
    // Each case registers the route again, replacing the answer of the case before, and the body
    // is always the same JSON, so only the status, token and header vary.
    for (const auto& c : cases) {
        auto answer = FakeResponse::with_status(c.status, "{\"message\":\"no\"}");
        if (!c.header.first.empty()) answer.header(c.header.first, c.header.second);
        server.on("/api/repos/me/quarn/releases", answer);
        auto r = check_github_releases("me/quarn", c.token, linux_x64);
        // A success compares as an empty string, which no expected text is.
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected)
            << c.status << " token=" << c.token << " " << c.header.first;
    }

    // An answer that is no list of releases is said in the user's words; why, in the log.
    for (auto [body, why] : {std::pair{R"({"message":"not a list"})", "invalid type: map"},
                             std::pair{"<html>rate limited</html>", "JSON"}}) {
        // A JSON object and an HTML page fail alike for the user; the detail keeps the parser's
        // reason, the type mismatch for the object and a JSON parse error for the page.
        server.on("/api/repos/me/quarn/releases", FakeResponse::text(body));
        auto unreadable = check_github_releases("me/quarn", "", linux_x64);
        ASSERT_FALSE(unreadable.has_value()) << body;
        EXPECT_EQ(unreadable.error().message, "更新源返回的内容无法识别");
        EXPECT_NE(unreadable.error().detail.find(why), std::string::npos) << unreadable.error().detail;
    }

    // The whole answer when no release qualifies; exact equality shows that no title, notes, date
    // or download fields appear.
    const json no_release{{"current_version", "0.3.3"}, {"has_update", false}, {"latest_version", "0.3.3"},
                          {"history", json::array()}};
    // An empty list and a list holding only a draft are both no release, not an error.
    for (const json& reply : {json::array(), json::array({release("v1.0.0", json::array(), true)})}) {
        server.on("/api/repos/me/quarn/releases", FakeResponse::json(reply));
        auto r = check_github_releases("me/quarn", "", linux_x64);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(json(*r), no_release) << reply.dump();
    }
}

// 300 releases of 300 note lines each; both are cut to kMaxReleases. The history keeps the front
// of the list, so its last entry is index kMaxReleases - 1, tagged v0.4.(300 - index); the
// expected 0.4.201 holds only for kMaxReleases of 100.
TEST_F(UpdateCheckTest, ALongFeedKeepsTheReleasesThePageShows) {
    // More releases than the page shows, each with more note lines than it shows.
    std::string many_notes;
    for (int i = 0; i < 300; ++i) many_notes += "- note " + std::to_string(i) + "\n";
    json releases = json::array();
    for (int i = 0; i < 300; ++i) {
        json r = release("v0.4." + std::to_string(300 - i));
        r["body"] = many_notes;
        releases.push_back(std::move(r));
    }
    server.on("/api/repos/me/quarn/releases", FakeResponse::json(releases));
    auto r = check_github_releases("me/quarn", "", linux_x64);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->latest_version, "0.4.300");
    // The notes of the latest release, one per "- note i" line, are capped like the history.
    EXPECT_EQ(r->notes.size(), kMaxReleases);
    ASSERT_EQ(r->history.size(), kMaxReleases);
    EXPECT_EQ(r->history.back()["version"], "0.4.201");
    // The notes inside each history entry are capped the same way.
    EXPECT_EQ(r->history.back()["notes"].size(), kMaxReleases);

    // A manifest's history and notes alike.
    json notes = json::array(), history = json::array();
    // A manifest gives notes and history as plain arrays; capping keeps their front, so the first
    // history entry is still 0.3.0.
    for (int i = 0; i < 300; ++i) {
        notes.push_back("n" + std::to_string(i));
        history.push_back({{"version", "0.3." + std::to_string(i)}});
    }
    server.on("/feeds/long.json", FakeResponse::json({{"version", "0.4.0"}, {"notes", notes}, {"history", history}}));
    auto m = ctl({{"action", "check"}, {"feed", "https://updates.example.com/long.json"}});
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ((*m)["notes"].size(), kMaxReleases);
    ASSERT_EQ((*m)["history"].size(), kMaxReleases);
    EXPECT_EQ((*m)["history"][0]["version"], "0.3.0");
}

// A manifest at an https address: the token given with the request is not sent to it, and
// private_auth stays false.
TEST_F(UpdateCheckTest, ManifestAtAnAddressCarriesNoToken) {
    server.on("/feeds/quarn/latest.json",
              FakeResponse::json({{"version", "v0.3.4"},
                                  {"date", "2025-05-01"},
                                  {"title", "  "},
                                  {"announcement", "公告"},
                                  {"mandatory", true},
                                  {"notes", json::array({"a", 1, "", " b"})},
                                  {"linux_url", "https://updates.example.com/quarn/quarn-linux"},
                                  {"linux_sha256", std::string(64, 'd')},
                                  {"linux_file_size", 2000000},
                                  {"history", nullptr}}));
    auto r = ctl({{"action", "check"}, {"feed", "https://updates.example.com/quarn/latest.json"}, {"token", "secret"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The exact answer shows the manifest rules: a leading 'v' leaves the version, a blank title
    // becomes the generated "v<version> 版本更新", notes keep only strings and keep them as written
    // (empty and leading-space ones too), the linux_ keys give address, digest and size, and a
    // null history passes on as null.
    const json expected{{"current_version", "0.3.3"},
                        {"has_update", true},
                        {"latest_version", "0.3.4"},
                        {"date", "2025-05-01"},
                        {"title", "v0.3.4 版本更新"},
                        {"announcement", "公告"},
                        {"mandatory", true},
                        {"private_auth", false},
                        {"notes", json::array({"a", "", " b"})},
                        {"download_url", "https://updates.example.com/quarn/quarn-linux"},
                        {"file_size", 2000000},
                        {"history", nullptr},
                        {"sha256", std::string(64, 'd')}};
    EXPECT_EQ(json(*r), expected);
    EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);

    // An HTTP error from a manifest host has its own message, apart from the GitHub ones.
    server.on("/feeds/broken.json", FakeResponse::with_status(500));
    EXPECT_EQ(error_of(ctl({{"action", "check"}, {"feed", "https://updates.example.com/broken.json"}})),
              "更新服务器响应异常 (HTTP 500 服务器内部错误)");
    // What is no manifest (no JSON, or JSON that is no object) is refused.
    for (const char* body : {"<html>moved</html>", R"([{"version":"9.9.9"}])", R"("9.9.9")"}) {
        // An HTML page, a JSON array and a JSON string all get the unreadable-source message; only
        // a JSON object is a manifest.
        server.on("/feeds/odd.json", FakeResponse::text(body));
        EXPECT_EQ(error_of(ctl({{"action", "check"}, {"feed", "https://updates.example.com/odd.json"}})),
                  "更新源返回的内容无法识别")
            << body;
    }

    // A manifest over plain http from elsewhere is refused before anything is sent.
    server.clear_log();
    // The override would send this plain-http host to the fake under /plain, yet the log stays
    // empty: the scheme is refused before any request.
    EXPECT_EQ(error_of(ctl({{"action", "check"}, {"feed", "http://updates.example.com/latest.json"}})),
              "更新源地址必须使用 https：http://updates.example.com/latest.json");
    EXPECT_TRUE(server.requests().empty());
}

// A local path is read as a manifest file. Its notes may be one string: lines starting "- " or "*
// " lose the marker and a "# " heading line is dropped. Without a version the current one is used,
// so there is no update and no download address.
TEST_F(UpdateCheckTest, LocalManifestFile) {
    TempDir dir;
    const auto plain = dir.write("plain.json", R"({"notes":"- 一\n# 标题\n* 二","history":[{"version":"0.3.1"}]})");
    auto r = check_manifest_feed(plain.string(), linux_x64);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const json got = *r;
    EXPECT_EQ(got["latest_version"], "0.3.3");  // no version: the current one
    EXPECT_EQ(got["has_update"], false);
    EXPECT_EQ(got["title"], "v0.3.3 版本更新");
    EXPECT_EQ(got["notes"], json::array({"一", "二"}));
    EXPECT_EQ(got["history"], json::parse(R"([{"version":"0.3.1"}])"));
    EXPECT_EQ(got["download_url"], "");
    // A manifest with no history key gets an empty array, unlike the null an address's manifest
    // passed on.
    EXPECT_EQ(json(*check_manifest_feed(dir.write("bare.json", "{}").string(), linux_x64))["history"], json::array());

    // A missing file, truncated JSON and a top-level array each fail, with the read-failure or
    // format-error prefix followed by the reason.
    auto missing = check_manifest_feed((dir / "none.json").string(), linux_x64);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("读取本地更新清单失败: ")) << missing.error().message;
    auto broken = check_manifest_feed(dir.write("broken.json", "{\"version\":").string(), linux_x64);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("更新清单 JSON 格式错误: ")) << broken.error().message;
    auto listed = check_manifest_feed(dir.write("listed.json", R"([{"version":"9.9.9"}])").string(), linux_x64);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, "更新清单 JSON 格式错误: 清单应为一个 JSON 对象");
    // A history nested deep enough to exhaust the stack when the answer is written out.
    const std::string deep = "{\"history\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // 100000 nested arrays exceed the limit of 256 levels named in the message.
    auto too_deep = check_manifest_feed(dir.write("deep.json", deep).string(), linux_x64);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "更新清单 JSON 格式错误: JSON 嵌套层数超过 256 层");

    // What no manifest is: a document larger than any manifest at an address may be, a pipe
    // that no one writes to, a device that never ends. Each is refused at once.
    const auto huge = dir.write("huge.json", "{\"notes\":\"" + std::string(http::kSmallDocument, 'x') + "\"}");
    // A FIFO with no writer would block a plain read, and /dev/zero never ends. These and a file
    // of kSmallDocument 'x's plus the JSON around them all fail with the read-failure prefix; a
    // hang here shows as a test that never finishes.
    const auto pipe = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& p : {huge, pipe, fs::path("/dev/zero")}) {
        auto r = check_manifest_feed(p.string(), linux_x64);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_TRUE(r.error().message.starts_with("读取本地更新清单失败: ")) << r.error().message;
    }
}

// Where a check takes its source: the request's own feed, else the configuration file beside the
// program, else a built-in repository, else nothing.
TEST_F(UpdateCheckTest, ArgumentsThenConfigurationFileThenNothing) {
    // info with nothing configured: no feed and no token.
    const json info_none{{"current_version", "0.3.3"}, {"portable_feed", nullptr}, {"has_portable_token", false}};
    EXPECT_EQ(*ctl({{"action", "info"}}), info_none);
    // A request that is no object, or whose action is no string, is answered as info; only an
    // unknown string is an error, and matching is case-sensitive, so "Check" is unknown.
    EXPECT_EQ(*ctl(json("not an object")), info_none);
    EXPECT_EQ(*ctl({{"action", 7}}), info_none);
    EXPECT_EQ(error_of(ctl({{"action", "Check"}})), "未知更新操作: Check");

    // No source anywhere (this build has no built-in repository): nothing is asked.
    if (default_repo().empty()) {
        // With no source the answer is marked unconfigured and the server sees no request.
        EXPECT_EQ(*ctl({{"action", "check"}}), (json{{"current_version", "0.3.3"}, {"has_update", false},
                                                      {"unconfigured", true}, {"latest_version", "0.3.3"},
                                                      {"history", json::array()}}));
        EXPECT_TRUE(server.requests().empty());
    }

    server.on("/api/repos/file/feed/releases", FakeResponse::json(json::array({release("v0.3.3")})));
    server.on("/api/repos/page/feed/releases", FakeResponse::json(json::array({release("v0.3.5")})));
    // The file's update_url has spaces around it; info reports it trimmed and tells only whether a
    // token exists, never the token itself.
    program_dir.write("update-config.json", R"({"update_url":" file/feed ","github_token":"file-token"})");
    EXPECT_EQ(*ctl({{"action", "info"}}),
              (json{{"current_version", "0.3.3"}, {"portable_feed", "file/feed"}, {"has_portable_token", true}}));

    // A blank feed in the request counts as none, so the file's feed and its token are used.
    auto from_file = ctl({{"action", "check"}, {"feed", "  "}});
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
    EXPECT_EQ((*from_file)["has_update"], false);
    EXPECT_EQ(server.requests().back().path, "/api/repos/file/feed/releases");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer file-token");

    // The request's own feed wins, but its token 5 is no string, so the file's token is still
    // sent.
    auto from_page = ctl({{"action", "check"}, {"feed", "page/feed"}, {"token", 5}});
    ASSERT_TRUE(from_page.has_value()) << from_page.error().message;
    EXPECT_EQ((*from_page)["latest_version"], "0.3.5");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer file-token");  // the file's token still
}

}  // namespace
}  // namespace quarn::updater
