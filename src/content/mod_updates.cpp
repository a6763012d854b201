#include "content/mod_updates.hpp"

#include <algorithm>
#include <thread>

#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/unicode.hpp"
#include "content/files.hpp"
#include "content/mod_cache.hpp"
#include "game/endpoints.hpp"
#include "platform/file_stamp.hpp"
#include "util/download.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;
namespace ep = endpoints;

namespace {

constexpr std::string_view kDisabled = ".disabled";

// Hashing is bound by the disk more than by the processor; a few readers at once keep it busy.
constexpr unsigned kMaxHashers = 8;

const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

std::string without_disabled(std::string_view name) {
    while (name.ends_with(kDisabled)) name.remove_suffix(kDisabled.size());
    return std::string(name);
}

// One lookup: the reply, when it was sent, its status is not an error and its body is JSON.
Result<json> post_lookup(const std::string& url, const json& body) {
    auto r = http::proxied_client().send(http::Request::post(url).json_body(body));
    if (!r) return std::unexpected(r.error());
    if (r->error_status()) return std::unexpected(r->status_error());
    auto doc = r->json_value();
    if (!doc) return std::unexpected(doc.error());
    return doc;
}

}  // namespace

std::vector<ScannedMod> scan_mods_for_update(const fs::path& mods, const ModNameReader& name_of, unsigned workers) {
    struct Entry {
        fs::path path;
        std::string name;
        std::optional<ScannedMod> scanned;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(mods, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_lossy(it->path().filename().native());
        if (!name.ends_with(".jar") && !name.ends_with(".jar.disabled")) continue;
        // Only a regular file can be hashed (a folder cannot; a pipe would never end).
        std::error_code type_ec;
        if (!fs::is_regular_file(it->path(), type_ec)) continue;
        entries.push_back({it->path(), std::move(name), std::nullopt});
    }
    if (entries.empty()) return {};

    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashers);
    // The hashes (and names) the mods list or an earlier check recorded serve while each jar
    // is unchanged; the others are read and recorded.
    ModCache cache(mods);
    parallel_for(entries.size(), workers, [&](std::size_t i) {
        Entry& e = entries[i];
        const auto stamp = platform::file_stamp(e.path);
        auto known = stamp ? cache.find(*stamp) : std::nullopt;
        std::string sha1;
        if (known && !known->sha1.empty()) {
            sha1 = known->sha1;
        } else {
            auto hashed = file_sha1_hex(e.path);
            if (!hashed) return;
            sha1 = ascii_lower(*hashed);
            if (stamp) {
                CachedMod m = known.value_or(CachedMod{});
                m.sha1 = sha1;
                cache.store(*stamp, std::move(m));
            }
        }
        // Shown as the mods list shows it: no control or direction characters.
        std::string mod_name =
            without_control_chars(known && known->has_meta ? known->name : name_of ? name_of(e.path) : std::string());
        if (mod_name.empty()) mod_name = without_control_chars(e.name);
        e.scanned = ScannedMod{e.name, std::move(mod_name), std::move(sha1)};
    });
    cache.save();
    std::vector<ScannedMod> out;
    for (auto& e : entries)
        if (e.scanned) out.push_back(std::move(*e.scanned));
    return out;
}

std::optional<ModUpdateInfo> match_update(const ScannedMod& mod, const json& current, const json& newest) {
    const json* next = member(newest, mod.sha1);
    if (!next || !next->is_object()) return std::nullopt;
    const json* now = member(current, mod.sha1);
    const std::string new_id = text_member(*next, "id").value_or("");
    const std::string old_id = now ? text_member(*now, "id").value_or("") : "";
    if (new_id.empty() || new_id == old_id) return std::nullopt;

    ModUpdateInfo info;
    info.old_file = mod.file_name;
    info.mod_name = mod.mod_name;
    // The catalogue's version numbers are shown: no control or direction characters.
    info.old_version = without_control_chars((now ? text_member(*now, "version_number") : std::nullopt).value_or("旧版"));
    info.new_version = without_control_chars(text_member(*next, "version_number").value_or("新版"));

    const json* files = member(*next, "files");
    if (!files || !files->is_array() || files->empty()) return std::nullopt;
    const json* chosen = &files->front();
    for (const auto& f : *files)
        if (const json* p = member(f, "primary"); p && p->is_boolean() && p->get<bool>()) {
            chosen = &f;
            break;
        }
    std::string new_file = text_member(*chosen, "filename").value_or("");
    // A name the catalogue gives must name one file of the folder, or the mod is not offered.
    if (new_file.empty() || !catalog::check_catalog_file_name(new_file)) return std::nullopt;
    if (new_file == without_disabled(mod.file_name)) return std::nullopt;
    if (mod.file_name.ends_with(kDisabled)) new_file += kDisabled;
    info.new_file = std::move(new_file);

    info.download_url = replace_all(text_member(*chosen, "url").value_or(""), ep::modrinth_cdn, ep::mod_mirror);
    if (info.download_url.empty()) return std::nullopt;
    if (const json* hashes = member(*chosen, "hashes")) info.sha1 = text_member(*hashes, "sha1");
    info.size = size_member(*chosen, "size");
    return info;
}

Result<std::vector<ModUpdateInfo>> check_updates_in(const fs::path& mods, std::string_view game_version,
                                                    std::string_view loader, const ModNameReader& name_of) {
    const auto scanned = scan_mods_for_update(mods, name_of);
    if (scanned.empty()) return std::vector<ModUpdateInfo>{};

    json hashes = json::array();
    for (const auto& m : scanned) hashes.push_back(m.sha1);
    const json current_body = {{"hashes", hashes}, {"algorithm", "sha1"}};
    json newest_body = current_body;
    newest_body["loaders"] = json::array({catalog::unicode_lower(loader)});
    newest_body["game_versions"] = json::array({std::string(game_version)});

    json current = json::object();
    std::optional<json> newest;
    Error last{"没有可用的地址"};
    for (std::string_view base : {ep::modrinth_mirror_api, ep::modrinth_official_api}) {
        if (auto doc = post_lookup(std::string(base) + "/version_files", current_body)) current = std::move(*doc);
        auto doc = post_lookup(std::string(base) + "/version_files/update", newest_body);
        if (doc) {
            newest = std::move(*doc);
            break;
        }
        last = std::move(doc.error());
    }
    if (!newest) return fail("无法向 Modrinth 查询模组更新：" + last.message, last);

    std::vector<ModUpdateInfo> out;
    for (const auto& m : scanned)
        if (auto info = match_update(m, current, *newest)) out.push_back(std::move(*info));
    return out;
}

Result<std::uint64_t> apply_updates_in(Job& job, const fs::path& mods, const std::vector<ModUpdateInfo>& updates) {
    std::error_code ec;
    fs::create_directories(mods, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(mods) + "：" + system_error_text(ec.value()));

    std::uint64_t count = 0;
    for (const auto& u : updates) {
        if (!check_file_name(u.old_file) || !check_file_name(u.new_file)) return fail("非法文件名");
        // The player may have turned the mod on or off since the check: the old file is looked
        // for under both names, and the new one takes the state the old one has now.
        std::string old_file = u.old_file;
        const std::string enabled_name = without_disabled(u.old_file);
        for (const std::string& name : {u.old_file, enabled_name, enabled_name + std::string(kDisabled)})
            if (auto p = safe_join(mods, name); p && fs::exists(fs::symlink_status(*p, ec))) {
                old_file = name;
                break;
            }
        std::string new_file = without_disabled(u.new_file);
        if (old_file.ends_with(kDisabled)) new_file += kDisabled;
        if (!check_file_name(old_file) || !check_file_name(new_file)) return fail("非法文件名");
        const auto old_path = safe_join(mods, old_file);
        const auto target = catalog::catalog_target(mods, new_file);
        if (!old_path || !target) return fail("非法文件名");
        DownloadItem item{u.download_url, *target, u.sha1, u.size};
        // The names come back from the page: shown only without control or direction characters.
        const std::string mod_name = without_control_chars(u.mod_name);
        if (*target != *old_path)
            if (auto why = catalog::refusal_of(item)) return fail("升级 " + mod_name + " 失败：" + *why, ErrorKind::refused);
        const bool unverified = !u.sha1 || !is_sha1(*u.sha1);

        job.log(Level::info, "正在升级 " + mod_name + " → " + without_control_chars(u.new_version) + "…");
        auto done = download_file(item, DownloadSource::official, &job);
        if (!done) {
            const std::string other = replace_all(u.download_url, ep::mod_mirror, ep::modrinth_cdn);
            if (other != u.download_url) {
                item.url = other;
                done = download_file(item, DownloadSource::official, &job);
            }
        }
        if (!done) return std::unexpected(done.error());
        // The new file is in place, whole and checked; only now does the old one go.
        if (*old_path != *target) fs::remove(*old_path, ec);
        if (unverified) job.log(Level::warn, without_control_chars(new_file) + "：" + std::string(catalog::kUnverifiedNote));
        ++count;
    }
    return count;
}

}  // namespace quarn::content
