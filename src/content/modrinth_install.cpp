#include "content/modrinth_install.hpp"

#include <variant>

#include "catalog/access.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "content/pack_import.hpp"
#include "game/endpoints.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProjectCap = 30;

Result<json> official(const std::string& path) {
    return fetch_json(std::string(endpoints::modrinth_official_api) + path, "official");
}

}  // namespace

std::string_view modrinth_kind_folder(std::string_view project_type) {
    if (project_type == "resourcepack") return "resourcepacks";
    if (project_type == "shader") return "shaderpacks";
    return "mods";
}

Result<catalog::InstallPlan> plan_modrinth_install(Job& job, const fs::path& folder, std::string_view project_id,
                                                   std::string_view project_type, std::string_view game_version,
                                                   std::string_view loader) {
    const bool mod = project_type == "mod";
    const auto lookup = [&](const std::string& p) -> Result<std::variant<catalog::ProjectFile, std::string>> {
        const json reply =
            QUARN_TRY(official(catalog::version_query(p, game_version, mod ? std::optional(loader) : std::nullopt)));
        if (!reply.is_array() || reply.empty())
            return "没有适用于 Minecraft " + std::string(game_version) + " " + std::string(loader) + " 的版本";
        const auto version = read_json<catalog::MrVersion>(reply.front()).value_or(catalog::MrVersion{});
        const auto file = catalog::primary_file(version);
        if (!file) return std::string("该资源的最新版本没有可下载的文件");
        const std::string name = file->filename.value_or("download.jar");
        auto target = catalog::catalog_target(folder, name);
        if (!target) return target.error().message;
        catalog::ProjectFile out{name, catalog::modrinth_item(*file, *target), {}};
        if (mod)
            for (const auto& dep : version.dependencies)
                if (dep.dependency_type == "required" && dep.project_id) out.dependencies.push_back(*dep.project_id);
        return out;
    };
    return catalog::walk_dependencies(job, std::string(project_id),
                                      {catalog::WalkOrder::depth_first, kProjectCap, "依赖 "}, lookup);
}

Result<std::string> modrinth_install(Job& job, const fs::path& game_dir, std::string_view project_id,
                                     std::string_view project_type, std::string_view game_version,
                                     std::string_view loader) {
    const fs::path folder = game_dir / modrinth_kind_folder(project_type);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(folder) + "：" + system_error_text(ec.value()));
    auto plan = QUARN_TRY(plan_modrinth_install(job, folder, project_id, project_type, game_version, loader));
    return catalog::fetch_plan(job, std::move(plan));
}

Result<std::string> modrinth_install_modpack(Job& job, const install::GameRoot& root, std::string_view project_id) {
    const json reply = QUARN_TRY(official("/project/" + catalog::enc(project_id) + "/version"));
    if (!reply.is_array() || reply.empty()) return fail("找不到整合包版本");
    const auto file = catalog::primary_file(read_json<catalog::MrVersion>(reply.front()).value_or(catalog::MrVersion{}));
    if (!file) return fail("整合包无文件");
    const std::string name = file->filename.value_or("pack.mrpack");
    const fs::path target = QUARN_TRY(catalog::catalog_target(root.path() / "downloads", name));
    job.log(Level::info, "下载整合包文件 " + name + "…");
    const DownloadItem item = catalog::modrinth_item(*file, target);
    // The pack brings mods of its own: it is fetched only when it can be checked.
    // (A file without an address is left to the download, which says so.)
    if (auto why = item.url.empty() ? std::nullopt : catalog::unverifiable(item))
        return fail(name + "：" + *why, ErrorKind::refused);
    if (!item.sha1 || !file_is_valid(item)) QUARN_TRY(download_file(item, "official"));
    return import_pack_archive(job, root, target, std::nullopt);
}

}  // namespace quarn::content
