/*
 * Plans and carries out a catalogue install together with its dependencies. Each plan_ function
 * gives walk_dependencies a lookup that maps a project id to a chosen file or to a reason, and the
 * walk gathers names, download items and left-out or missing entries into an InstallPlan.
 * fetch_plan then refuses items it cannot verify or that would overwrite another file. It
 * downloads the rest from official sources and builds the summary, which fails whenever any entry
 * is missing. curseforge_pick holds the CurseForge file choice, with a local fit check and an
 * unfiltered fallback.
 */
#include "catalog/install_plan.hpp"

#include <deque>
#include <filesystem>
#include <set>
#include <utility>

#include "catalog/access.hpp"
#include "catalog/files.hpp"
#include "catalog/modrinth.hpp"
#include "game/tasks.hpp"
#include "game/endpoints.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn::catalog {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string_view project_folder(std::string_view project_type) {
    if (project_type == "resourcepack") return "resourcepacks";
    if (project_type == "shader") return "shaderpacks";
    return "mods";
}

// A sha1 that is present but not valid SHA-1 text counts as none.
bool has_sha1(const DownloadItem& item) { return item.sha1 && is_sha1(*item.sha1); }

std::string unverified_note(const std::vector<std::string>& names) {
    return join(names, ", ") + "：" + std::string(kUnverifiedNote);
}

Result<InstallPlan> walk_dependencies(Job& job, const std::string& project_id, const Walk& walk,
                                      const ProjectLookup& lookup) {
    InstallPlan plan;
    plan.cap = walk.cap;
    // One deque serves both orders: popping the back makes it a stack (depth-first), popping the
    // front a queue (breadth-first).
    std::deque<std::string> todo{project_id};
    std::set<std::string> taken;
    bool requested = true;
    auto missing = [&](const std::string& id, const std::string& why) {
        const std::string line = walk.dependency + id + "：" + why;
        job.log(Level::warn, line);
        plan.missing.push_back(line);
    };
    while (!todo.empty()) {
        std::string id;
        if (walk.order == WalkOrder::depth_first) {
            id = std::move(todo.back());
            todo.pop_back();
        } else {
            id = std::move(todo.front());
            todo.pop_front();
        }
        if (!taken.insert(id).second) continue;
        // The id is already in taken, so an id past the cap is listed once and its dependencies
        // are never looked up. Example, cap 2, A needs B and C: depth-first takes A, then C, and B
        // comes third and is left out.
        if (taken.size() > walk.cap) {
            plan.left_out.push_back(walk.dependency + id);
            continue;
        }
        // Only the first id popped, the requested project, sees true here.
        const bool first = std::exchange(requested, false);
        // An error from the lookup itself aborts the whole plan; a reason string does not.
        auto found = QUARN_TRY(lookup(id));
        if (auto* why = std::get_if<std::string>(&found)) {
            // The requested project without a file fails the install; a dependency without one is
            // only noted as missing.
            if (first) return fail(*why);
            missing(id, *why);
            continue;
        }
        auto& file = std::get<ProjectFile>(found);
        plan.names.push_back(std::move(file.name));
        plan.items.push_back(std::move(file.item));
        for (auto& dep : file.dependencies) todo.push_back(std::move(dep));
    }
    return plan;
}

std::optional<std::string> unverifiable(const DownloadItem& item) {
    const bool checked = has_sha1(item);
    // Without SHA-1 the size is the only check left, so a missing or zero size refuses the file.
    if (!checked && (!item.size || *item.size == 0))
        return "目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载";
    // A file without a hash must at least come over https.
    if (!checked && !http::is_secure_url(item.url))
        return "目录没有给出该文件的 SHA-1 校验值，且下载地址不是 https，未下载";
    return std::nullopt;
}

std::optional<std::string> refusal_of(const DownloadItem& item) {
    if (auto why = unverifiable(item)) return why;
    std::error_code ec;
    // symlink_status does not follow a link, so a link at the target counts as an existing
    // non-regular file and is refused.
    const auto status = std::filesystem::symlink_status(item.path, ec);
    // An existing regular file is kept only when it already is this download; otherwise nothing is
    // overwritten.
    if (std::filesystem::exists(status) && !(std::filesystem::is_regular_file(status) && file_is_valid(item)))
        return "文件夹中已有同名文件「" + path_text(item.path.filename()) + "」，它不是该资源的文件，为保护它未覆盖";
    return std::nullopt;
}

Result<std::string> fetch_plan(Job& job, InstallPlan plan) {
    std::vector<DownloadItem> todo;
    std::vector<std::string> names, unverified;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const DownloadItem& item = plan.items[i];
        // A refused item goes to missing and leaves the names, so it is neither downloaded nor
        // reported as installed.
        if (auto why = refusal_of(item)) {
            const std::string line = plan.names[i] + "：" + *why;
            job.log(Level::warn, line);
            plan.missing.push_back(line);
            continue;
        }
        names.push_back(plan.names[i]);
        if (!has_sha1(item)) unverified.push_back(plan.names[i]);
        // A file that is already valid still counts as installed and, without a hash, as
        // unverified.
        if (file_is_valid(item)) {
            job.log(Level::dim, plan.names[i] + " 已存在，跳过");
            continue;
        }
        job.log(Level::info, "正在下载 " + plan.names[i] + "…");
        todo.push_back(item);
    }
    plan.names = std::move(names);
    // Downloads go through a copy of the job set to the official source, whatever source the job
    // had.
    Job official = job.with_source(DownloadSource::official);
    QUARN_TRY(download_all(official, Task::market, std::move(todo), 6));
    std::string joined = join(plan.names, ", ");
    if (!unverified.empty()) {
        const std::string note = unverified_note(unverified);
        job.log(Level::warn, note);
        joined += "（" + note + "）";
    }
    if (!plan.left_out.empty()) {
        // Reaching the cap is no failure: what it left out is said, the names in the log.
        const std::string cap = "前置依赖超过 " + std::to_string(plan.cap) + " 个项目";
        job.log(Level::warn, cap + "，未再解析：" + join(plan.left_out, ", "));
        joined += "（" + cap + "，另有 " + std::to_string(plan.left_out.size()) + " 项未安装）";
    }
    // Items left out at the cap alone do not fail the call; only missing entries do.
    if (plan.missing.empty()) {
        job.log(Level::success, "已安装：" + joined);
        return joined;
    }
    const std::string missing = join(plan.missing, "；");
    job.log(Level::warn, "有 " + std::to_string(plan.missing.size()) + " 项未能安装：" + missing);
    // With some files installed and some missing the call still fails, but its message names what
    // was installed.
    if (plan.names.empty()) return fail("未能安装：" + missing);
    return fail("已安装：" + joined + "；但有 " + std::to_string(plan.missing.size()) + " 项未能安装：" + missing);
}

Result<InstallPlan> plan_modrinth_install(Job& job, const std::filesystem::path& folder, std::string_view project_id,
                                          std::string_view project_type, std::string_view game_version,
                                          std::optional<ModLoader> loader) {
    // Only mods are queried with the loader and follow dependencies; other kinds install just the
    // one project.
    const bool mod = project_type == "mod";
    const Job official = job.with_source(DownloadSource::official);
    const auto lookup = [&](const std::string& p) -> Result<std::variant<ProjectFile, std::string>> {
        const std::string query = mod ? version_query(p, game_version, loader) : version_query(p, game_version);
        const json reply =
            QUARN_TRY(fetch_document(std::string(endpoints::modrinth_official_api) + query, DocumentKind::modrinth_versions, official));
        if (!reply.is_array() || reply.empty())
            return "没有适用于 Minecraft " + std::string(game_version) + " " + std::string(loader_label(loader)) + " 的版本";
        // The reply's first version is taken; an entry that does not read becomes an empty
        // MrVersion, which has no primary file.
        const auto version = read_json<MrVersion>(reply.front()).value_or(MrVersion{});
        const auto file = primary_file(version);
        if (!file) return std::string("该资源的最新版本没有可下载的文件");
        const std::string name = file->filename.value_or("download.jar");
        // A name that fails the check becomes this project's reason, not an error, so a bad
        // dependency name does not abort the walk.
        auto target = catalog_target(folder, name);
        if (!target) return target.error().message;
        ProjectFile out{name, modrinth_item(*file, *target), {}};
        if (mod)
            for (const auto& dep : version.dependencies)
                if (dep.dependency_type == "required" && dep.project_id) out.dependencies.push_back(*dep.project_id);
        return out;
    };
    return walk_dependencies(job, std::string(project_id), {WalkOrder::depth_first, kModrinthProjectCap, "依赖 "}, lookup);
}

Result<std::optional<CfFile>> curseforge_pick(std::string_view project, std::string_view game_version,
                                              std::optional<ModLoader> loader, bool unfiltered_fallback,
                                              int page_size) {
    std::string path = "/mods/" + enc(project) + "/files?pageSize=" + std::to_string(page_size);
    if (!game_version.empty()) path += "&gameVersion=" + enc(game_version);
    if (loader) path += "&modLoaderType=" + std::to_string(curseforge_loader_type(*loader));
    auto pick = [&](const json& reply) -> std::optional<CfFile> {
        const std::vector<CfFile> files = read_json<CfFileList>(reply)->data;
        // The filtered reply is still checked locally and the first fitting file wins, so a file
        // the query let through that does not fit is never taken.
        for (const auto& f : files)
            if (curseforge_file_fits(f, game_version, loader)) return f;
        return std::nullopt;
    };
    const json reply = QUARN_TRY(curseforge_get(path, DocumentKind::curseforge_files));
    if (auto f = pick(reply)) return f;
    // Without the fallback, finding no fitting file gives an empty optional, not a failure.
    if (!unfiltered_fallback) return std::optional<CfFile>{};
    // The fallback lists up to 50 files without filters and still takes only one that fits.
    const json all = QUARN_TRY(curseforge_get("/mods/" + enc(project) + "/files?pageSize=50", DocumentKind::curseforge_files));
    return pick(all);
}

Result<InstallPlan> plan_curseforge_install(Job& job, const std::filesystem::path& folder, std::string_view project_id,
                                            std::string_view project_type, std::string_view game_version,
                                            std::optional<ModLoader> loader) {
    const bool mod = project_type == "mod";
    const auto lookup = [&](const std::string& id) -> Result<std::variant<ProjectFile, std::string>> {
        // Mods get the loader, the unfiltered fallback and dependency walking; other kinds match
        // on game version alone.
        auto file = QUARN_TRY(curseforge_pick(id, game_version, mod ? loader : std::nullopt, mod, 10));
        if (!file)
            return "该资源暂无适配 Minecraft " + std::string(game_version) + " (" + std::string(loader_label(loader)) + ") 的版本";
        const std::string name = file->fileName.value_or("mod.jar");
        auto target = catalog_target(folder, name);
        if (!target) return target.error().message;
        ProjectFile out{name, curseforge_item(*file, *target), {}};
        if (mod)
            for (const auto& dep : file->dependencies)
                if (dep.relationType == 3 && dep.modId) out.dependencies.push_back(std::to_string(*dep.modId));
        return out;
    };
    return walk_dependencies(job, std::string(project_id), {WalkOrder::breadth_first, kCurseForgeProjectCap, "前置依赖 #"},
                             lookup);
}

}  // namespace quarn::catalog
