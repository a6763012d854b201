#include "game/documents.hpp"

#include <algorithm>
#include <array>

#include "util/candidates.hpp"
#include "util/failure.hpp"
#include "util/request.hpp"

namespace quarn {

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

bool has(const json& doc, const char* key, json::value_t type) {
    if (!doc.is_object()) return false;
    const auto it = doc.find(key);
    return it != doc.end() && it->type() == type;
}

bool list_of_objects(const json& doc) {
    return doc.is_array() && std::all_of(doc.begin(), doc.end(), [](const json& v) { return v.is_object(); });
}

// An object whose "versions" is a list of objects, as the page and the installs read one.
bool is_version_manifest(const json& doc) {
    return has(doc, "versions", json::value_t::array) && list_of_objects(doc["versions"]);
}

// A version document names the class the game starts with, or the version whose class it takes;
// the members the completion reads are of their types.
bool is_version(const json& doc) {
    if (!has(doc, "mainClass", json::value_t::string) && !has(doc, "inheritsFrom", json::value_t::string)) return false;
    for (const auto& [key, type] : {std::pair{"libraries", json::value_t::array}, {"downloads", json::value_t::object},
                                    {"assetIndex", json::value_t::object}})
        if (doc.contains(key) && !has(doc, key, type)) return false;
    return true;
}

// A list of entries, each an object: an empty one is a list too (a game version the loader does
// not support yet). An entry the lists' readers cannot use (one without a version) is passed
// over there.
bool is_list(const json& doc) { return list_of_objects(doc); }

// Platform -> component -> a list of runtimes, the platforms by the names Mojang gives them, at
// least one of them with a component.
bool is_runtime_index(const json& doc) {
    static constexpr std::array<std::string_view, 8> kPlatforms{
        "gamecore", "linux", "linux-i386", "mac-os", "mac-os-arm64", "windows-arm64", "windows-x64", "windows-x86"};
    if (!doc.is_object()) return false;
    bool any = false;
    for (const auto& [name, platform] : doc.items()) {
        if (std::ranges::find(kPlatforms, name) == kPlatforms.end() || !platform.is_object()) return false;
        if (!std::all_of(platform.begin(), platform.end(), [](const json& runtimes) { return runtimes.is_array(); })) return false;
        any = any || !platform.empty();
    }
    return any;
}

bool is_runtime_manifest(const json& doc) { return has(doc, "files", json::value_t::object); }
bool is_asset_index(const json& doc) { return has(doc, "objects", json::value_t::object); }
bool is_modrinth_search(const json& doc) { return has(doc, "hits", json::value_t::array); }
// A project names its id and its slug (a version's document names an id alone).
bool is_modrinth_project(const json& doc) {
    return has(doc, "id", json::value_t::string) && has(doc, "slug", json::value_t::string);
}
bool is_curseforge_list(const json& doc) { return has(doc, "data", json::value_t::array); }
bool is_curseforge_item(const json& doc) { return has(doc, "data", json::value_t::object); }

// Real documents weigh a small part of their caps: a version list some 300 KB, a version's
// document 30 KB, a loader's profile a few KB and its list of versions under 1 MB, the index of
// Java runtimes 100 KB and a runtime's files 300 KB, an asset index 500 KB (64,000 objects, far
// past any release, about 5 MB), a page of catalogue hits 100 KB, a project's versions a few MB.
constexpr std::array<DocumentRule, 14> kRules{{
    {DocumentKind::version_manifest, "版本清单", 8 * MiB, is_version_manifest},
    {DocumentKind::version, "版本配置", 4 * MiB, is_version},
    {DocumentKind::loader_profile, "加载器配置", 1 * MiB, is_version},
    {DocumentKind::loader_versions, "加载器版本列表", 8 * MiB, is_list},
    {DocumentKind::runtime_index, "Java 运行时列表", 4 * MiB, is_runtime_index},
    {DocumentKind::runtime_manifest, "Java 运行时文件清单", 8 * MiB, is_runtime_manifest},
    {DocumentKind::asset_index, "资源索引", 16 * MiB, is_asset_index},
    {DocumentKind::modrinth_search, "搜索结果", 4 * MiB, is_modrinth_search},
    {DocumentKind::modrinth_project, "项目信息", 4 * MiB, is_modrinth_project},
    {DocumentKind::modrinth_versions, "版本列表", 16 * MiB, is_list},
    {DocumentKind::curseforge_search, "搜索结果", 4 * MiB, is_curseforge_list},
    {DocumentKind::curseforge_files, "文件列表", 4 * MiB, is_curseforge_list},
    {DocumentKind::curseforge_project, "项目信息", 4 * MiB, is_curseforge_item},
    {DocumentKind::curseforge_file, "文件信息", 4 * MiB, is_curseforge_item},
}};

// The kind's name after Chinese text: a blank before a name that starts with a Latin letter.
std::string what_it_is(const DocumentRule& rule) {
    const bool latin = !rule.name.empty() && static_cast<unsigned char>(rule.name.front()) < 0x80;
    return (latin ? " " : "") + std::string(rule.name);
}

}  // namespace

const DocumentRule& document_rule(DocumentKind kind) {
    for (const auto& rule : kRules)
        if (rule.kind == kind) return rule;
    return kRules.front();
}

std::optional<Error> check_document(DocumentKind kind, const json& doc, std::string_view who) {
    const DocumentRule& rule = document_rule(kind);
    if (rule.fits(doc)) return std::nullopt;
    return Error{std::string(who) + "返回的内容不是" + what_it_is(rule), ErrorKind::other, clip_text(compact_json(doc), 200)};
}

Result<json> fetch_document(std::string_view url, DocumentKind kind, DownloadSource source, const Job* job,
                            const std::optional<std::string>& sha1) {
    const DocumentRule& rule = document_rule(kind);
    auto doc = fetch_json(url, source, sha1,
                          {.job = job, .max_body = rule.max_bytes,
                           .shape = [kind](const json& d) { return check_document(kind, d); }});
    if (doc || !sha1) return doc;
    // A body that is not the one the SHA-1 names is told as the document it was to be.
    Error e = std::move(doc.error());
    for (const auto& candidate : candidate_urls(url, source))
        if (const std::string host = host_of(candidate); e.message == digest_mismatch_text("SHA-1", host)) {
            e.message = "从 " + host + " 下载的" + what_it_is(rule) + "与 SHA-1 校验值不符";
            break;
        }
    return std::unexpected(std::move(e));
}

Result<json> fetch_document(std::string_view url, DocumentKind kind, const Job& job, const std::optional<std::string>& sha1) {
    return fetch_document(url, kind, job.source(), &job, sha1);
}

}  // namespace quarn
