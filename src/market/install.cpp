// The market's install button: one project into an instance (with its required dependencies),
// a world or data pack into one of its worlds, or a modpack as a new instance.
//
// Everything goes into the instance's game directory (the content commands' isolation rule,
// "auto"), the folder the mods page lists and the game runs in, never into a second "mods" or
// "saves" under the version's folder that would hide the root's own.
#include <variant>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/pack_install.hpp"
#include "content/world_zip.hpp"
#include "install/instance_handle.hpp"
#include "market/commands.hpp"
#include "market/install.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::market {

namespace fs = std::filesystem;

namespace {

// A download that is skipped when the file is already in place with the SHA-1 the catalogue
// gives.
Result<void> fetch_curseforge(const Job& job, const catalog::CfFile& file, const fs::path& target) {
    const DownloadItem item = catalog::curseforge_item(file, target);
    if (item.sha1 && file_is_valid(item)) return {};
    return catalog::download_curseforge_file(file, target, &job);
}

// A data pack is taken as the market's other files are: a file of that name already in the
// world's folder that is not this one is the player's and stays, and one without a SHA-1 needs
// its size and https.
Result<void> check_datapack(const std::string& name, const DownloadItem& item) {
    if (auto why = catalog::refusal_of(item)) return fail(name + "：" + *why, ErrorKind::refused);
    return {};
}

Result<fs::path> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(folder) + "：" + system_error_text(ec.value()));
    return folder;
}

}  // namespace

Result<std::string> install_curseforge_world(Job& job, const fs::path& downloads, const fs::path& saves,
                                             std::string_view project_id, std::string_view game_version) {
    auto file = QUARN_TRY(catalog::curseforge_pick(project_id, game_version, std::nullopt, true, 10));
    if (!file) return fail("找不到可下载的地图存档文件");
    const std::string name = file->fileName.value_or("world.zip");
    const fs::path archive = QUARN_TRY(catalog::catalog_target(downloads, name));
    job.log(Level::info, "正在下载地图存档 " + name + "…");
    QUARN_TRY(fetch_curseforge(job, *file, archive));
    const std::string world = QUARN_TRY(content::install_world_zip(archive, saves));
    job.log(Level::success, "地图「" + world + "」已解压至客户端存档目录！");
    return world;
}

Result<std::string> install_datapack(Job& job, const install::InstanceHandle& instance, std::string_view platform,
                                     std::string_view project_id, std::string_view game_version,
                                     const std::optional<std::string>& target_save) {
    if (!target_save || trim_unicode(*target_save).empty()) return fail("请先选择一个要安装数据包的目标地图存档");
    if (!catalog::check_catalog_file_name(*target_save)) return fail("存档名称不合法：" + *target_save);
    const fs::path world = QUARN_TRY(instance.game_folder("saves/" + *target_save));
    std::error_code ec;
    if (!fs::is_directory(world, ec)) return fail("找不到存档「" + *target_save + "」，请刷新存档列表后重试");
    const fs::path dir = QUARN_TRY(make_folder(QUARN_TRY(instance.game_folder("saves/" + *target_save + "/datapacks"))));

    if (platform == "modrinth") {
        const std::string base = "/project/" + catalog::enc(project_id) + "/version";
        json reply = QUARN_TRY(catalog::modrinth_get(
            game_version.empty() ? base : base + "?game_versions=" + catalog::enc_json_list(game_version),
            DocumentKind::modrinth_versions));
        if (reply.empty()) reply = QUARN_TRY(catalog::modrinth_get(base, DocumentKind::modrinth_versions));
        // Without the catalogue's filter only a version made for the game version is taken.
        std::optional<catalog::MrVersion> version;
        if (reply.is_array())
            for (const auto& v : reply) {
                auto candidate = read_json<catalog::MrVersion>(v).value_or(catalog::MrVersion{});
                const auto& gv = candidate.game_versions;
                if (game_version.empty() || std::find(gv.begin(), gv.end(), game_version) != gv.end()) {
                    version = std::move(candidate);
                    break;
                }
            }
        if (!version) return fail("找不到可下载的数据包文件");
        const auto file = catalog::primary_file(*version);
        if (!file) return fail("数据包无文件");
        const std::string name = file->filename.value_or("datapack.zip");
        const DownloadItem item = catalog::modrinth_item(*file, QUARN_TRY(catalog::catalog_target(dir, name)));
        QUARN_TRY(check_datapack(name, item));
        if (!item.sha1 || !file_is_valid(item)) QUARN_TRY(download_file(item, job.source(), &job));
        return name;
    }
    auto file = QUARN_TRY(catalog::curseforge_pick(project_id, game_version, std::nullopt, true, 10));
    if (!file) return fail("找不到数据包文件");
    const std::string name = file->fileName.value_or("datapack.zip");
    const fs::path target = QUARN_TRY(catalog::catalog_target(dir, name));
    QUARN_TRY(check_datapack(name, catalog::curseforge_item(*file, target)));
    QUARN_TRY(fetch_curseforge(job, *file, target));
    return name;
}

Result<std::string> market_install(Job& job, FsText root_text, FsText instance_id, std::string platform,
                                   std::string project_id, std::string project_type, std::string game_version,
                                   std::optional<ModLoader> loader, DownloadSource source,
                                   std::optional<FsText> target_save) {
    job.set_source(source);
    const install::GameRoot root = QUARN_TRY(install::open_root(root_text.text, install::RootUse::game));
    if (project_type == "modpack") {
        // The pack file is kept in root/"downloads" before it becomes an instance.
        QUARN_TRY(root.folder("downloads"));
        if (platform == "curseforge") return catalog::install_curseforge_modpack(job, root, project_id);
        return catalog::install_modrinth_modpack(job, root, project_id);
    }

    // The instance is held in use until its files are in place, so it is not deleted or renamed
    // meanwhile; every folder written is checked (`InstanceHandle::game_folder`).
    const auto used = QUARN_TRY(install::open_instance_in_use(root, instance_id.text, "auto"));
    const install::InstanceHandle& instance = used.instance;
    job.work_for(instance.id());
    if (!instance.installed()) return fail("实例「" + instance.id() + "」不存在，请刷新实例列表后重试");

    if (project_type == "datapack") {
        std::optional<std::string> save;
        if (target_save) save = target_save->text;
        return install_datapack(job, instance, platform, project_id, game_version, save);
    }
    if (platform != "modrinth" && project_type == "world") {
        const fs::path downloads = QUARN_TRY(root.folder("downloads"));
        const fs::path saves = QUARN_TRY(instance.game_folder("saves"));
        return install_curseforge_world(job, downloads, saves, project_id, game_version);
    }

    const fs::path folder = QUARN_TRY(make_folder(QUARN_TRY(instance.game_folder(catalog::project_folder(project_type)))));
    auto plan = QUARN_TRY(platform == "modrinth"
                              ? catalog::plan_modrinth_install(job, folder, project_id, project_type, game_version, loader)
                              : catalog::plan_curseforge_install(job, folder, project_id, project_type, game_version, loader));
    return catalog::fetch_plan(job, std::move(plan));
}

}  // namespace quarn::market
