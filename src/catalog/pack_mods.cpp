/*
 * Turns a CurseForge pack's list of (project, file) id pairs into downloads under the game
 * directory. download_curseforge_pack_mods sends the file ids to the catalogue's "/mods/files"
 * endpoint in batches and passes each returned file through a Resolver, which checks its name and
 * target path and queues it. Refs whose file and project both went unseen then get a replacement:
 * a CurseForge file of the project, else a Modrinth version. The Resolver holds what these phases
 * share: the queue, the files taken without SHA-1 and the outcome. The queue is downloaded in one
 * call through a mirror-sourced job, and place_pack_zip finally sorts the archives left in
 * "resourcepacks".
 */
#include "catalog/pack_mods.hpp"

#include <set>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "game/endpoints.hpp"
#include "game/tasks.hpp"
#include "game/verified.hpp"
#include "util/download.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::catalog {

namespace fs = std::filesystem;

namespace {

// Most file ids sent in one "/mods/files" request; 200 refs go out as three requests of 80, 80 and
// 40 ids.
constexpr std::size_t kBatch = 80;

// How many names of the files that did not arrive the player's sentence holds.
constexpr std::size_t kNamesShown = 3;

// At most `count` names, with "、" before each but the first: {"a","b","c"} with count 2 gives
// "a、b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < count; ++i) out += (i ? "、" : "") + names[i];
    return out;
}

// A ref described for the log by its two ids, used when no source at all was found for it.
std::string ref_text(const CurseForgeFileRef& r) {
    return "模组项目 #" + std::to_string(r.project_id) + " (文件 #" + std::to_string(r.file_id) + ")";
}

// The files of one batch of ids, in two attempts; nothing when both fail.
std::optional<std::vector<CfFile>> resolve_batch(std::span<const std::uint64_t> ids) {
    // The same body is sent on both attempts; the ids are copied into a vector so the JSON library
    // can serialise them as an array.
    const json body{{"fileIds", std::vector<std::uint64_t>(ids.begin(), ids.end())}};
    // A transport failure, an error status, a body that is not an object, or a missing or
    // non-array "data" each use up one attempt; only after the second does the batch count as
    // failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = http::proxied_client().send(
            http::Request::post(std::string(endpoints::curseforge_api) + "/mods/files").json_body(body));
        if (!r || r->error_status()) continue;
        auto doc = r->json_value();
        if (!doc || !doc->is_object()) continue;
        auto data = doc->find("data");
        if (data == doc->end() || !data->is_array()) continue;
        // The whole document is read as a file list once the checks above have made sure its
        // "data" is an array.
        return read_json<CfFileList>(*doc)->data;
    }
    return std::nullopt;
}

// "resourcepacks" for an archive, else "mods".
const char* folder_for(std::string_view file_name) {
    // The test runs on a lowered copy, so "Pack.ZIP" also goes to "resourcepacks"; any other
    // extension, ".jar" included, goes to "mods".
    return ascii_lower(file_name).ends_with(".zip") ? "resourcepacks" : "mods";
}

// What became of a file offered for the pack: queued, refused (and the refusal logged), or not
// usable at all (no name or address).
enum class Added { queued, refused, unusable };

// State shared by the batch phase and the replacement phase: everything in `items` is later handed
// to one download_all call, and `outcome` is returned as it stands. `job` and `game_dir` are held
// by reference, so a Resolver must not outlive the caller's objects.
struct Resolver {
    Job& job;
    const fs::path& game_dir;
    std::string game_version;
    std::optional<ModLoader> loader;
    std::vector<DownloadItem> items;
    // The files taken without a SHA-1, by name: said to be unverified once they are in place.
    std::vector<std::pair<std::string, DownloadItem>> unverified;
    PackModsOutcome outcome;

    // Queues a file unless it is refused as the market refuses one (no SHA-1 and neither https
    // nor its size, or a different file of that name in place).
    Added queue(const std::string& name, DownloadItem item) {
        // refusal_of decides; the reason it gives is logged under the file's name and nothing is
        // queued.
        if (auto why = refusal_of(item)) {
            job.log(Level::warn, name + "：" + *why);
            return Added::refused;
        }
        // A file without SHA-1 is still downloaded, but its name is kept so that, after the
        // download, a warning can list it as unchecked.
        if (!has_sha1(item)) unverified.emplace_back(name, item);
        items.push_back(std::move(item));
        return Added::queued;
    }

    // A file whose name may not name a file here is refused, and said so.
    std::optional<fs::path> target_for(const fs::path& folder, const std::string& name) {
        // catalog_target rejects names that would not stay inside `folder`; its message goes to
        // the log and the caller treats the file as refused.
        auto target = catalog_target(folder, name);
        if (target) return *target;
        job.log(Level::warn, "已跳过文件名不安全的模组：" + target.error().message);
        return std::nullopt;
    }

    // Queues a CurseForge file.
    Added add_curseforge(const CfFile& file) {
        // A file with no name or no address cannot be placed; `unusable` is turned by the caller
        // into an unresolved entry.
        if (!file.fileName) return Added::unusable;
        auto url = curseforge_file_url(file, true);
        if (!url) return Added::unusable;
        // The folder follows the file's own name, so a ".zip" lands in "resourcepacks" and may be
        // moved later by place_pack_zip.
        auto target = target_for(game_dir / folder_for(*file.fileName), *file.fileName);
        if (!target) return Added::refused;
        // The item carries the catalogue's SHA-1, if any, and its length, on which refusal_of and
        // the download check rely.
        return queue(*file.fileName, DownloadItem{*url, *target, curseforge_sha1(file), file.fileLength});
    }

    // A file of the project that fits the pack, when the catalogue no longer serves the pinned one.
    std::optional<CfFile> curseforge_replacement(const CurseForgeFileRef& ref) {
        // The pinned file is first asked for by its own address; a reply whose "data" names a file
        // is taken as is, without checking that it fits the game version or loader.
        const std::string p = std::to_string(ref.project_id);
        if (auto same = curseforge_get("/mods/" + p + "/files/" + std::to_string(ref.file_id), DocumentKind::curseforge_file)) {
            if (same->is_object() && same->contains("data")) {
                CfFile file = read_json<CfFile>((*same)["data"]).value_or(CfFile{});
                if (file.fileName) return file;
            }
        }
        // Otherwise the project's file list is searched, 15 entries at most, narrowed by game
        // version when one is known.
        std::string base = "/mods/" + p + "/files?pageSize=15";
        if (!game_version.empty()) base += "&gameVersion=" + enc(game_version);
        // Returns the first listed file that curseforge_file_fits accepts for the pack's game
        // version and loader, or nothing when the request fails or none fits.
        auto first_fit = [&](const std::string& path) -> std::optional<CfFile> {
            auto reply = curseforge_get(path, DocumentKind::curseforge_files);
            if (!reply) return std::nullopt;
            const std::vector<CfFile> files = read_json<CfFileList>(*reply)->data;
            for (const auto& f : files)
                if (curseforge_file_fits(f, game_version, loader)) return f;
            return std::nullopt;
        };
        // With a loader, the list narrowed to that loader type is tried first; if it holds no fit,
        // the query without the loader filter is tried, and its files still pass through
        // curseforge_file_fits.
        if (loader)
            if (auto f = first_fit(base + "&modLoaderType=" + std::to_string(curseforge_loader_type(*loader)))) return f;
        return first_fit(base);
    }

    // The project's Modrinth twin for the same game version and loader, queued; `unusable`
    // when there is none.
    Added modrinth_replacement(const CurseForgeFileRef& ref) {
        // The project's record supplies its slug, which is then used as the Modrinth project name.
        auto project = curseforge_get("/mods/" + std::to_string(ref.project_id), DocumentKind::curseforge_project);
        if (!project || !project->is_object() || !project->contains("data") || !(*project)["data"].is_object())
            return Added::unusable;
        const json& data = (*project)["data"];
        if (!data.contains("slug") || !data["slug"].is_string()) return Added::unusable;
        // Only the first version of Modrinth's reply for that slug, game version and loader is
        // used.
        auto reply = modrinth_get(version_query(data["slug"].get<std::string>(), game_version, loader), DocumentKind::modrinth_versions);
        if (!reply || !reply->is_array() || reply->empty()) return Added::unusable;
        auto file = primary_file(read_json<MrVersion>(reply->front()).value_or(MrVersion{}));
        if (!file || !file->filename || !file->url) return Added::unusable;
        // Modrinth replacements always go to "mods", whatever their extension.
        auto target = target_for(game_dir / "mods", *file->filename);
        if (!target) return Added::refused;
        const Added added = queue(*file->filename, modrinth_item(*file, *target));
        if (added == Added::queued) job.log(Level::info, "已从 Modrinth 自动补齐缺失模组：" + *file->filename);
        return added;
    }
};

}  // namespace

// Lists up to five unresolved refs as "#project/file"; with seven refs the first five are shown
// and "…" closes the bracket. A download error adds files_missing's text after "；".
std::string PackModsOutcome::shortfall() const {
    std::string out;
    if (!unresolved.empty()) {
        out = std::to_string(unresolved.size()) + " 个模组找不到可用的下载源（";
        for (std::size_t i = 0; i < unresolved.size() && i < 5; ++i) {
            if (i) out += "、";
            out += "#" + std::to_string(unresolved[i].project_id) + "/" + std::to_string(unresolved[i].file_id);
        }
        out += unresolved.size() > 5 ? "…）" : "）";
    }
    if (download_error) {
        if (!out.empty()) out += "；";
        out += files_missing(not_arrived, download_error->message);
    }
    return out;
}

// Each item is checked in place through invalid_files, reusing `record`; the names are the last
// components of the item paths, in item order.
std::vector<std::string> files_not_arrived(Job& job, const std::vector<DownloadItem>& items, CheckedFiles& record) {
    std::vector<std::string> names;
    for (const std::size_t i :
         invalid_files(items.size(), [&](std::size_t k) { return items[k]; }, 12, {.verified = &record}))
        names.push_back(path_text(items[i].path.filename()));
    // The full list is logged only when it is longer than files_missing shows, so names hidden
    // behind " 等 n 个" can still be found in the log.
    if (names.size() > kNamesShown) job.log(Level::warn, "未能获取的文件：" + joined(names, names.size()));
    return names;
}

// With {"a.jar","b.jar","c.jar","d.jar"} and message m this gives "a.jar、b.jar、c.jar 等 4 个；m";
// with exactly three names no count is added.
std::string files_missing(const std::vector<std::string>& names, std::string_view message) {
    if (names.empty()) return std::string(message);
    std::string out = joined(names, kNamesShown);
    if (names.size() > kNamesShown) out += " 等 " + std::to_string(names.size()) + " 个";
    return out + "；" + std::string(message);
}

PackModsOutcome download_curseforge_pack_mods(Job& job, const fs::path& game_dir, std::string_view game_version,
                                              std::optional<ModLoader> loader, std::span<const CurseForgeFileRef> files) {
    Resolver r{job, game_dir, std::string(game_version), loader, {}, {}};
    // An empty list returns an empty, complete outcome without any request or log line.
    if (files.empty()) return r.outcome;
    job.log(Level::info, "正在分批解析整合包内 " + std::to_string(files.size()) + " 个模组下载地址…");
    r.items.reserve(files.size());

    std::vector<std::uint64_t> ids;
    for (const auto& f : files) ids.push_back(f.file_id);
    std::set<std::uint64_t> found_files, found_projects;
    // Each batch covers ids from `at` up to 80 more; for 170 ids the spans start at 0, 80 and 160,
    // the last holding 10. A batch that fails twice is skipped, leaving its refs to the
    // replacement phase.
    for (std::size_t at = 0; at < ids.size(); at += kBatch) {
        auto batch = resolve_batch(std::span(ids).subspan(at, std::min(kBatch, ids.size() - at)));
        if (!batch) continue;
        for (const auto& file : *batch) {
            // Both file ids and project ids are recorded, so a ref counts as served when either
            // its own file or any file of its project came back.
            if (file.id) found_files.insert(*file.id);
            if (file.modId) found_projects.insert(*file.modId);
            // A file the catalogue lists without a usable name or address is not passed over
            // in silence.
            if (r.add_curseforge(file) != Added::queued)
                r.outcome.unresolved.push_back({file.modId.value_or(0), file.id.value_or(0)});
        }
    }

    // A ref is missing only when neither its file id nor its project id was seen; a project whose
    // returned file was refused is not looked for again, since that file was already recorded as
    // unresolved.
    std::vector<CurseForgeFileRef> missing;
    for (const auto& f : files)
        if (!found_files.contains(f.file_id) && !found_projects.contains(f.project_id)) missing.push_back(f);
    if (!missing.empty()) {
        job.log(Level::warn, "检测到 " + std::to_string(missing.size()) + " 个模组版本已在源站归档，正在自动匹配同版本兼容替代包…");
        for (const auto& ref : missing) {
            Added added = Added::unusable;
            // CurseForge is tried first and Modrinth only when it finds nothing; a CurseForge
            // replacement that is found but refused does not fall back to Modrinth.
            if (auto file = r.curseforge_replacement(ref)) {
                added = r.add_curseforge(*file);
                if (added == Added::queued) job.log(Level::info, "已自动匹配兼容版本：" + *file->fileName);
            } else {
                added = r.modrinth_replacement(ref);
            }
            if (added == Added::queued) continue;
            // A replacement that was refused has said why already.
            if (added == Added::unusable) job.log(Level::warn, ref_text(ref) + " 未找到可用源，已跳过");
            // Refused and unusable refs both end up unresolved, recorded with the pack's own ids
            // rather than the replacement's.
            r.outcome.unresolved.push_back(ref);
        }
    }

    // All downloads go through a copy of the job whose source is the bmclapi mirror; the log of
    // names that did not arrive still uses the original job.
    Job mirror = job.with_source(DownloadSource::bmclapi);
    // The record is kept under the game directory with the name "pack" and is shared by the
    // download and the later check of what did not arrive.
    VerifiedFiles record(game_dir, "pack");
    // On failure the error is kept and every item is checked to name the missing ones; on success
    // `not_arrived` stays empty.
    if (auto d = download_all(mirror, Task::cf_pack, r.items, 12, {.verified = &record}); !d) {
        r.outcome.download_error = d.error();
        r.outcome.not_arrived = files_not_arrived(job, r.items, record);
    }
    // Only files that arrived (or were in place) are said to be unchecked; the others failed.
    std::vector<std::string> unverified;
    // file_is_valid separates unchecked files that are in place from those that failed; only the
    // former are named in the warning.
    for (const auto& [name, item] : r.unverified)
        if (file_is_valid(item)) unverified.push_back(name);
    if (!unverified.empty()) job.log(Level::warn, unverified_note(unverified));
    // Runs whether or not the downloads succeeded, so archives that did arrive are still sorted.
    place_pack_zip(game_dir);
    return r.outcome;
}

// The ".zip" paths are collected before any is opened, so moving files does not disturb the
// directory iteration; a missing or unreadable "resourcepacks" folder ends the call at once.
void place_pack_zip(const fs::path& game_dir) {
    std::error_code ec;
    const fs::path packs = game_dir / "resourcepacks";
    fs::directory_iterator it(packs, ec);
    if (ec) return;
    std::vector<fs::path> archives;
    for (const auto& entry : it) {
        // Symlinks and anything not a regular file are skipped; with the error_code forms, an
        // entry whose status cannot be read is skipped too.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (ascii_lower(path_text(entry.path().filename())).ends_with(".zip")) archives.push_back(entry.path());
    }
    for (const auto& archive : archives) {
        auto zip = ZipReader::open(archive);
        if (!zip) continue;
        bool mcmeta = false, shaders = false, mod = false;
        const auto entries = zip->entries();
        for (std::size_t i = 0; i < std::min<std::size_t>(entries.size(), 120); ++i) {
            // Backslashes become slashes, so archives written with Windows separators match the
            // same names.
            const std::string name = replace_all(entries[i].name, "\\", "/");
            mcmeta |= name == "pack.mcmeta";
            shaders |= name.starts_with("shaders/");
            mod |= name == "META-INF/mods.toml" || name == "META-INF/neoforge.mods.toml" || name == "fabric.mod.json";
        }
        // A mod marker wins over all else; "shaders/" counts only without "pack.mcmeta", so an
        // archive holding both "shaders/x.fsh" and "pack.mcmeta" stays a resource pack.
        const char* target = mod ? "mods" : (shaders && !mcmeta) ? "shaderpacks" : nullptr;
        if (!target) continue;
        const fs::path dest = game_dir / target / archive.filename();
        fs::create_directories(dest.parent_path(), ec);
        // Anything already at that name, even a dangling link, keeps the archive where it is; a
        // failed rename also leaves it in place without a report.
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        fs::rename(archive, dest, ec);
    }
}

}  // namespace quarn::catalog
