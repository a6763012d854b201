/*
 * Answers the update check from one of two sources: a repository's releases fetched from the
 * releases API, or a manifest document fetched over https or read from a local file. check_update
 * resolves the source from the arguments and the configuration, then takes the releases path when
 * parse_repo accepts the feed and the manifest path otherwise. Both paths fill one
 * UpdateCheckResult, leaving the choice of download to choose_asset or manifest_asset for this
 * system's form. to_json then writes that result for the page, with fewer members in the two short
 * forms.
 */
#include "updater/check.hpp"

#include "game/endpoints.hpp"
#include "updater/source.hpp"
#include "util/failure.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"
#include "util/text.hpp"

namespace quarn::updater {

// Writes only the members of the result's form. A short form gets has_update false even when the
// member is set, latest_version equal to current_version, and an empty history, so a partly filled
// result leaks nothing.
void to_json(json& j, const UpdateCheckResult& r) {
    using Form = UpdateCheckResult::Form;
    j = json{{"current_version", current_version}, {"has_update", r.form == Form::full && r.has_update}};
    if (r.form == Form::unconfigured) j["unconfigured"] = true;
    j["latest_version"] = r.form == Form::full ? r.latest_version : std::string(current_version);
    if (r.form == Form::full) {
        j["date"] = r.date;
        j["title"] = r.title;
        j["announcement"] = r.announcement;
        j["mandatory"] = r.mandatory;
        j["private_auth"] = r.private_auth;
        j["notes"] = r.notes;
        j["download_url"] = r.download_url;
        j["file_size"] = r.file_size;
    }
    j["history"] = r.form == Form::full ? r.history : json::array();
    if (r.form == Form::full) j["sha256"] = r.sha256;
}

// These keys must match the ones to_json can set, in its order; a key added there belongs here
// too.
std::vector<std::string_view> quarn_written_keys(const UpdateCheckResult*) {
    return {"current_version", "has_update", "unconfigured", "latest_version", "date", "title", "announcement",
            "mandatory", "private_auth", "notes", "download_url", "file_size", "history", "sha256"};
}

namespace {

// An answer of the update source that is not the document asked for (not JSON, or JSON of
// another shape); why it is not goes to the log.
Error unreadable_answer(std::string_view url, std::string_view why) {
    // The first text is what the user sees; the address and the reason go into the detail, for the
    // log.
    return Error{"更新源返回的内容无法识别", ErrorKind::other, std::string(url) + " -> " + std::string(why)};
}

// Release notes as the page shows them: the first `kMaxReleases` lines at most.
std::vector<std::string> notes_of(std::string_view text) { return split_notes(text, kMaxReleases); }

// A title that is empty or only whitespace gives the caller's fallback instead.
std::string title_or(const json& doc, std::string_view fallback) {
    const std::string title = text_member_or(doc, "title");
    return trim_unicode(title).empty() ? std::string(fallback) : title;
}

}  // namespace

// Used for each non-draft release of the history. The tag is normalized as for the latest version,
// the date is the first ten characters of published_at, and a blank name falls back to the
// version.
ReleaseLogEntry release_to_log_entry(const json& release) {
    ReleaseLogEntry e;
    e.version = normalize_version(text_member_or(release, "tag_name"));
    e.date = std::string(first_chars(text_member_or(release, "published_at"), 10));
    const std::string name = text_member_or(release, "name");
    e.title = trim_unicode(name).empty() ? e.version : name;
    e.notes = notes_of(text_member_or(release, "body"));
    return e;
}

// Reads only the configuration file, and reports only whether it holds a token, never the token
// itself.
Result<UpdaterInfo> updater_info() {
    const UpdateConfig config = read_update_config();
    return UpdaterInfo{std::string(current_version), config.feed, config.token.has_value()};
}

// The arguments take part through resolve_update_source together with the configuration. An empty
// resolved feed answers with the unconfigured form rather than an error, and a feed that
// parse_repo does not read as a repository is taken as a manifest address or path.
Result<UpdateCheckResult> check_update(std::string feed, std::string token) {
    const UpdateSource source = resolve_update_source(feed, token, read_update_config());
    if (source.feed.empty()) return UpdateCheckResult{.form = UpdateCheckResult::Form::unconfigured};
    const UpdateForm form = UpdateForm::current();
    if (auto repo = parse_repo(source.feed)) return check_github_releases(*repo, source.token, form);
    return check_manifest_feed(source.feed, form);
}

Result<UpdateCheckResult> check_github_releases(const std::string& repo, const std::string& token,
                                                const UpdateForm& form) {
    // Each piece of the name is encoded, so that nothing in it can reach another path or query.
    const auto slash = repo.find('/');
    // The name is split at its first slash; per_page=10 keeps the history to ten releases at most.
    const std::string url = std::string(endpoints::github_api) + "/repos/" + http::percent_encode(repo.substr(0, slash)) +
                            "/" + http::percent_encode(repo.substr(slash + 1)) + "/releases?per_page=10";
    // The request is built in a lambda that send_with_fallback calls. The token goes as a bearer
    // only when given, on the first hop only and over https only, and the body is capped at
    // kSmallDocument.
    auto response = send_with_fallback([&] {
        auto r = http::Request::get(url)
                     .header("Accept", "application/vnd.github+json")
                     .header("X-GitHub-Api-Version", "2022-11-28");
        if (!token.empty()) r.bearer(token);
        r.auth_first_hop_only = true;
        r.secure_only = true;
        r.max_body = http::kSmallDocument;
        return r;
    });
    if (!response) return std::unexpected(response.error());
    const long status = response->status;
    // A 404 without a token may be a private repository, so the message asks for a token.
    if (status == 404 && token.empty())
        return fail("未找到该仓库（若为私有仓库 Private Repo，请在更新源配置中填入只读访问 Token）");
    // The status in the user's words; the page says what failed ("检查更新失败：…"), so this
    // does not say it again. A 403 is often the site's limit on requests (its count of
    // remaining requests at zero, or a wait asked for), whether a token was given or not; a
    // refusal says the token was wrong only when there is a token.
    const bool limited = (status == 403 || status == 429) &&
                         (response->header("x-ratelimit-remaining") == "0" || response->header("retry-after"));
    // The limit is tested before the token checks, so a 403 with x-ratelimit-remaining 0 and a
    // token reports the limit, not a bad token.
    if (limited)
        return std::unexpected(Error{"GitHub 接口访问次数已达上限，请稍后再试 (" + status_words(status) + ")",
                                     ErrorKind::refused, response->status_error().detail});
    if ((status == 401 || status == 403) && !token.empty())
        return std::unexpected(Error{"私有仓库访问令牌无效或无权限 (" + status_words(status) + ")", ErrorKind::refused,
                                     response->status_error().detail});
    if (status == 401 || status == 403)
        return std::unexpected(Error{"GitHub 拒绝了请求 (" + status_words(status) + ")", ErrorKind::refused,
                                     response->status_error().detail});
    if (!response->success())
        return std::unexpected(Error{"GitHub Releases 请求出错 (" + status_words(status) + ")",
                                     response->status_error().kind, response->status_error().detail});

    auto text = response->text();
    if (!text) return std::unexpected(text.error());
    auto doc = parse_document(*text);
    if (!doc) return std::unexpected(unreadable_answer(url, doc.error().message + " " + doc.error().detail));
    // Any answer other than an array is reported as unreadable.
    if (!doc->is_array()) return std::unexpected(unreadable_answer(url, type_mismatch(*doc, "a sequence").message));

    std::vector<const json*> releases;
    for (const auto& r : *doc)
        if (!bool_member(r, "draft")) releases.push_back(&r);
    // Only drafts, or no releases at all, gives the no_release short form, not an error.
    if (releases.empty()) return UpdateCheckResult{.form = UpdateCheckResult::Form::no_release};

    const json& latest = *releases.front();
    UpdateCheckResult r;
    // A missing tag_name counts as the current version, which leaves has_update false.
    r.latest_version = normalize_version(text_member_or(latest, "tag_name", current_version));
    r.has_update = compare_versions(r.latest_version, current_version) > 0;
    r.date = std::string(first_chars(text_member_or(latest, "published_at"), 10));
    const std::string name = text_member_or(latest, "name");
    r.title = trim_unicode(name).empty() ? r.latest_version : name;
    r.notes = notes_of(text_member_or(latest, "body"));
    r.private_auth = !token.empty();
    // A latest release that is not an object hands choose_asset a null, which gives an empty
    // choice. Whether there is a token decides between the API address and the public one.
    const AssetChoice asset = choose_asset(latest.is_object() ? latest.value("assets", json()) : json(), !token.empty(), form);
    r.download_url = asset.url;
    r.file_size = asset.size;
    r.sha256 = asset.sha256;
    for (const json* release : releases) r.history.push_back(release_to_log_entry(*release));
    return r;
}

Result<UpdateCheckResult> check_manifest_feed(const std::string& feed, const UpdateForm& form) {
    json doc;
    if (feed.starts_with("http://") || feed.starts_with("https://")) {
        // is_secure_url decides which plain-http addresses may pass. No token goes with a manifest
        // request.
        if (!http::is_secure_url(feed)) return fail("更新源地址必须使用 https：" + feed);
        auto response = send_with_fallback([&] {
            auto r = http::Request::get(feed);
            r.secure_only = true;
            r.max_body = http::kSmallDocument;
            return r;
        });
        if (!response) return std::unexpected(response.error());
        if (!response->success())
            return std::unexpected(Error{"更新服务器响应异常 (" + status_words(response->status) + ")",
                                         response->status_error().kind, response->status_error().detail});
        auto text = response->text();
        if (!text) return std::unexpected(text.error());
        auto parsed = parse_document(*text);
        if (!parsed) return std::unexpected(unreadable_answer(feed, parsed.error().message + " " + parsed.error().detail));
        if (!parsed->is_object()) return std::unexpected(unreadable_answer(feed, type_mismatch(*parsed, "a map").message));
        doc = std::move(*parsed);
    } else {
        // Bounded like a manifest at an address; a pipe or a device is no manifest.
        static_assert(http::kSmallDocument == 4u << 20, "the message names the limit");
        // A read error gives the first message. An empty value means the file is over the limit,
        // which gives the second.
        auto text = read_regular_file(feed, http::kSmallDocument);
        if (!text) return fail("读取本地更新清单失败: " + text.error().message);
        if (!*text) return fail("读取本地更新清单失败: 文件过大（超过 4 MiB）");
        auto parsed = parse_document(**text);
        if (!parsed) return fail("更新清单 JSON 格式错误: " + parsed.error().message);
        if (!parsed->is_object()) return fail("更新清单 JSON 格式错误: 清单应为一个 JSON 对象");
        doc = std::move(*parsed);
    }

    UpdateCheckResult r;
    // A manifest without a version counts as the current version, so has_update is false.
    r.latest_version = normalize_version(text_member_or(doc, "version", current_version));
    r.has_update = compare_versions(r.latest_version, current_version) > 0;
    r.date = text_member_or(doc, "date");
    r.title = title_or(doc, "v" + r.latest_version + " 版本更新");
    r.announcement = text_member_or(doc, "announcement");
    r.mandatory = bool_member(doc, "mandatory");
    // An array of notes keeps each string entry as it stands and skips the others. A single text
    // is split into at most kMaxReleases lines, like a release body.
    if (doc.is_object() && doc.contains("notes")) {
        const json& notes = doc["notes"];
        if (notes.is_array()) {
            for (const auto& n : notes)
                if (n.is_string()) r.notes.push_back(n.get<std::string>());
        } else if (notes.is_string()) {
            r.notes = notes_of(notes.get_ref<const std::string&>());
        }
    }
    const AssetChoice asset = manifest_asset(doc, form);
    r.download_url = asset.url;
    r.file_size = asset.size;
    r.sha256 = asset.sha256;
    // history is passed on exactly as the manifest gives it, with no check of its shape.
    if (doc.contains("history")) r.history = std::move(doc["history"]);
    return r;
}

}  // namespace quarn::updater
