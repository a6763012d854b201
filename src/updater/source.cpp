/*
 * Reads the update configuration file beside the program and merges it with the page's feed and
 * token. It also parses the texts an update check reads: repository names, versions and
 * release-note lines. read_update_config finds a file and resolve_update_source lets non-blank
 * arguments override its values. parse_repo then decides whether the resulting feed names a
 * repository or a manifest.
 */
#include "updater/source.hpp"

#include "game/endpoints.hpp"
#include "game/mods.hpp"
#include "platform/self_file.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "quarn_version.hpp"  // generated from the project version

#ifndef QUARN_UPDATE_REPO
#define QUARN_UPDATE_REPO ""
#endif

namespace quarn::updater {

const std::string_view current_version = project_version;

namespace fs = std::filesystem;

std::string_view default_repo() { return QUARN_UPDATE_REPO; }

Result<json> parse_document(std::string_view text) {
    // Outside input: a document nested deep enough to exhaust the stack when the page's answer
    // is written out (a manifest's history is passed on as it stands) is refused.
    return parse_json(text);
}

// A non-object, a missing key or a non-boolean value all give false, so callers need no type
// checks of their own.
bool bool_member(const json& object, std::string_view key) {
    if (object.is_object())
        if (auto it = object.find(key); it != object.end() && it->is_boolean()) return it->get<bool>();
    return false;
}

namespace {

// The first key when it is a string, else the second; trimmed; empty counts as not given.
std::optional<std::string> config_value(const json& doc, std::string_view first, std::string_view second) {
    // Only a string member counts; a number or object under the key is treated as absent, so the
    // second key can still be tried.
    const auto pick = [&](std::string_view key) -> const json* {
        auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? &*it : nullptr;
    };
    const json* v = pick(first);
    if (!v) v = pick(second);
    if (!v) return std::nullopt;
    std::string text(trim_unicode(v->get_ref<const std::string&>()));
    // A first key that is a string but blank after trimming gives nothing at once; the second key
    // is tried only when the first is missing or not a string.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

UpdateConfig read_update_config(const fs::path& folder) {
    for (auto name : config_names) {
        const fs::path file = folder / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        auto text = read_file(file);
        if (!text) continue;
        auto doc = parse_document(*text);
        if (!doc || !doc->is_object()) continue;
        UpdateConfig c{config_value(*doc, "feed", "update_url"), config_value(*doc, "token", "github_token")};
        // The first file that yields either value wins even if it lacks the other, so a first file
        // giving only a token hides a feed written in the second file.
        if (c.feed || c.token) return c;
    }
    return {};
}

UpdateConfig read_update_config() {
    auto program = platform::program_file();
    // With no program path or no parent folder the result is an empty configuration, the same as
    // having no file.
    if (!program || !program->has_parent_path()) return {};
    return read_update_config(program->parent_path());
}

UpdateSource resolve_update_source(std::string_view feed, std::string_view token, const UpdateConfig& config) {
    UpdateSource s;
    s.feed = trim_unicode(feed);
    // Each value falls back on its own: a blank feed argument takes the file's feed, else
    // default_repo(), while a non-blank token argument is still kept.
    if (s.feed.empty()) s.feed = config.feed.value_or(std::string(default_repo()));
    s.token = trim_unicode(token);
    if (s.token.empty()) s.token = config.token.value_or("");
    return s;
}

namespace {

std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto p : split(text, '/'))
        if (!p.empty()) out.push_back(p);
    return out;
}

}  // namespace

std::optional<std::string> parse_repo(std::string_view feed) {
    std::string_view text = trim_unicode(feed);
    while (text.ends_with('/')) text.remove_suffix(1);

    // A web address with extra pieces after the repository, such as the prefix followed by
    // owner/repo/releases, still gives owner/repo.
    const std::string web = std::string(endpoints::github_web) + "/";
    if (text.starts_with(web)) {
        auto p = pieces(text.substr(web.size()));
        if (p.size() >= 2) return std::string(p[0]) + "/" + std::string(p[1]);
    }
    // Any other scheme, or a text naming an existing file or folder, counts as a manifest, so a
    // local folder laid out like owner/repo is not read as a repository.
    if (text.find("://") != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    if (!text.empty() && fs::exists(fs::path(text), ec)) return std::nullopt;
    auto p = pieces(text);
    // The text must have exactly two pieces and no dot in the first: owner/repo passes,
    // example.com/feed does not.
    if (p.size() == 2 && p[0].find('.') == std::string_view::npos) return std::string(p[0]) + "/" + std::string(p[1]);
    return std::nullopt;
}

std::string normalize_version(std::string_view text) {
    text = trim_unicode(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    return std::string(text);
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    return compare_version_keys(version_key(normalize_version(a)), version_key(normalize_version(b)));
}

std::vector<std::string> split_notes(std::string_view text) {
    static constexpr std::string_view bullet = "\xE2\x80\xA2";  // •
    std::vector<std::string> out;
    for (std::string_view line : split(text, '\n')) {
        // The carriage return is stripped so that notes with CRLF line ends split the same as LF
        // notes.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode(line);
        if (line.empty() || line.starts_with('#')) continue;
        // Only adjacent markers are all removed: "-*x" becomes "x", but "- * x" stops at the space
        // and keeps "* x" after the trim.
        for (;;) {
            if (line.starts_with('-') || line.starts_with('*')) line.remove_prefix(1);
            else if (line.starts_with(bullet)) line.remove_prefix(bullet.size());
            else break;
        }
        line = trim_unicode(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

}  // namespace quarn::updater
