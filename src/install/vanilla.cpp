#include "install/vanilla.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "game/documents.hpp"
#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "util/json_order.hpp"
#include "install/complete.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "meta/version_json.hpp"
#include "util/events.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/text.hpp"
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

Result<void> write_version_json(const fs::path& root, std::string_view name, const json& doc) {
    QUARN_TRY(meta::check_version_id(name));
    const fs::path folder = meta::version_dir(root, name);
    QUARN_TRY(check_contained(root, folder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(system_error_text(ec.value()));
    std::string text;
    try {
        text = with_sorted_members(doc).dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(json_failure(e));
    }
    return write_file_atomic(meta::version_json_path(root, name), text);
}

Result<void> store_instance_document(Job& job, const fs::path& root, std::string_view name, json doc,
                                     std::string bad_document) {
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) return fail(std::move(bad_document));
    doc["id"] = std::string(name);
    // A document that could never complete is refused before it is stored: it would list as
    // an instance that can never start.
    QUARN_TRY(check_version_document(root, name, doc));
    QUARN_TRY(check_asset_index(job, root, name, doc));
    return write_version_json(root, name, doc);
}

namespace {

// The SHA-1 of each version document as the manifest gives it, by the document's address,
// from every manifest fetched in this run.
struct DocumentHashes {
    std::mutex mutex;
    std::map<std::string, std::string> by_url;
};

DocumentHashes& document_hashes() {
    static DocumentHashes h;
    return h;
}

void remember_hashes(const json& manifest) {
    auto versions = manifest.is_object() ? manifest.find("versions") : manifest.end();
    if (!manifest.is_object() || versions == manifest.end() || !versions->is_array()) return;
    auto& h = document_hashes();
    std::lock_guard lock(h.mutex);
    for (const auto& entry : *versions) {
        auto url = text_member(entry, "url");
        auto sha1 = text_member(entry, "sha1");
        if (url && sha1) h.by_url[*url] = *sha1;
    }
}

std::optional<std::string> known_hash(const std::string& url) {
    auto& h = document_hashes();
    std::lock_guard lock(h.mutex);
    auto it = h.by_url.find(url);
    if (it == h.by_url.end()) return std::nullopt;
    return it->second;
}

// A person waits for the list, so its fetch has no clock of its own: it is bounded as every
// transfer is, by its progress on the line it shares (util/http.hpp), and by the size of its
// kind. With a job, the fetch shares what the job has learnt of its hosts. Something else at an
// address (a portal's page in JSON, an error document) is not passed on as a list of versions:
// the next address is asked.
Result<json> fetch_manifest(DownloadSource source, const Job* job = nullptr) {
    auto manifest = QUARN_TRY(fetch_document(endpoints::version_manifest, DocumentKind::version_manifest, source, job));
    remember_hashes(manifest);
    return manifest;
}

// The SHA-1 that a version document's address names: Mojang's documents, and the mirror's
// copies of them, live at ".../packages/{sha1}/{name}.json", which the manifest lists with that
// same SHA-1. An address of another form names none.
std::optional<std::string> hash_in_address(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    constexpr std::string_view kPackages = "/packages/";
    const auto at = url.rfind(kPackages);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = url.substr(at + kPackages.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
    if (!is_sha1(rest.substr(0, slash)) || slash + 1 == rest.size()) return std::nullopt;
    return ascii_lower(rest.substr(0, slash));
}

// The SHA-1 of the document at `url`: what the manifest gives for it (the list is fetched only
// when this process has not read it yet and the address names no SHA-1 of its own, so a slow
// line does not cost an install the list), when it gives one. A manifest that cannot be fetched
// gives none; the document's own fetch then reports the trouble.
std::optional<std::string> manifest_hash(const std::string& url, const Job& job) {
    if (auto known = known_hash(url)) return known;
    if (auto named = hash_in_address(url)) return named;
    if (!fetch_manifest(job.source(), &job)) return std::nullopt;
    return known_hash(url);
}

}  // namespace

Result<json> get_manifest(DownloadSource source) { return fetch_manifest(source); }

const ManifestVersion* VersionManifest::find(std::string_view id) const {
    for (const auto& v : versions)
        if (v.id == id) return v.url.empty() ? nullptr : &v;
    return nullptr;
}

Result<VersionManifest> read_manifest(const Job& job) {
    return read_json<VersionManifest>(QUARN_TRY(fetch_manifest(job.source(), &job)));
}

Result<void> install_version(Job& job, FsText root_text, std::string id, std::string url, std::optional<FsText> name,
                             DownloadSource source) {
    job.set_source(source);
    const std::string instance = name && !trim_unicode(name->text).empty() ? name->text : id;
    QUARN_TRY(validate_instance_name(instance));
    // An address that cannot be used is refused before anything is claimed or made.
    if (!http::scheme_allowed(url)) return fail("不支持的地址（只能使用 http 或 https）", ErrorKind::other);
    const GameRoot root = QUARN_TRY(open_root(root_text.text, RootUse::game));
    // The leftovers of a killed import go first: one of this name would keep the installed
    // instance out of the listing.
    sweep_stale_imports(root);
    const InstanceHandle target = QUARN_TRY(open_instance(root, instance));
    const InstanceMark in_use = QUARN_TRY(use_instance(root.path(), instance, MarkKind::install));
    return install_game(job, target, id, url);
}

Result<void> install_game(Job& job, const InstanceHandle& target, std::string_view id, std::string_view url) {
    const fs::path& root = target.root().path();
    const std::string& instance = target.id();
    job.work_for(instance);
    job.log(Level::info, "开始安装 Minecraft " + std::string(id) + " → 「" + instance + "」");

    const std::string address(url);
    json doc = QUARN_TRY(fetch_document(address, DocumentKind::version, job, manifest_hash(address, job)));
    // The document's "id" becomes the instance's name: the game version it is for is kept
    // beside it, so an instance named otherwise still knows its version.
    if (doc.is_object() && !text_member(doc, "clientVersion"))
        doc["clientVersion"] = text_member(doc, "id").value_or(std::string(id));
    QUARN_TRY(store_instance_document(job, root, instance, std::move(doc), "版本文件格式不正确: " + address));
    QUARN_TRY(complete_version(job, target));
    return {};
}

Result<json> install_vanilla(Job& job, const fs::path& root, std::string_view version_id) {
    QUARN_TRY(meta::check_version_id(version_id));
    std::error_code ec;
    if (fs::exists(fs::status(meta::version_json_path(root, version_id), ec)))
        return meta::load_version_json(root, version_id);

    const std::string id(version_id);
    job.log(Level::info, "下载原版 " + id + " 版本配置");
    const VersionManifest manifest = QUARN_TRY(read_manifest(job));
    const ManifestVersion* entry = manifest.find(id);
    if (!entry) return fail("版本清单中找不到 " + id, ErrorKind::not_found);

    json doc = QUARN_TRY(fetch_document(entry->url, DocumentKind::version, job, entry->sha1));
    // Stored as a version it lists as an instance: not one whose asset index is refused.
    QUARN_TRY(check_asset_index(job, root, id, doc));
    QUARN_TRY(write_version_json(root, id, doc));
    return doc;
}

}  // namespace quarn::install
