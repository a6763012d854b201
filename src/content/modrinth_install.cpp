/*
 * Installs Modrinth content into an instance. A single project goes through a plan built by
 * `catalog::plan_modrinth_install` and is then fetched by `catalog::fetch_plan`. A modpack is
 * handled differently: the project's version list is read from Modrinth's own API, the first
 * version's primary file is downloaded with `catalog::fetch_listed_pack`, and the archive is
 * passed to `import_pack_archive`.
 */
#include "content/modrinth_install.hpp"

#include <variant>

#include "catalog/access.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/pack_install.hpp"
#include "content/pack_import.hpp"
#include "game/endpoints.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// Always uses the official API base and the official download source, whatever source the job was
// given.
Result<json> official(const std::string& path) {
    return fetch_json(std::string(endpoints::modrinth_official_api) + path, DownloadSource::official);
}

}  // namespace

Result<std::string> modrinth_install(Job& job, const fs::path& folder, std::string_view project_id,
                                     std::string_view project_type, std::string_view game_version,
                                     std::string_view loader) {
    // A failed plan returns its error here, so nothing is fetched for it.
    auto plan = QUARN_TRY(catalog::plan_modrinth_install(job, folder, project_id, project_type, game_version, loader));
    return catalog::fetch_plan(job, std::move(plan));
}

Result<std::string> modrinth_install_modpack(Job& job, const install::GameRoot& root, std::string_view project_id) {
    // The project id is encoded before it becomes part of the URL path.
    const json reply = QUARN_TRY(official("/project/" + catalog::enc(project_id) + "/version"));
    // Only the first entry of the reply is used; an empty array or a reply that is not an array
    // ends the install.
    if (!reply.is_array() || reply.empty()) return fail("找不到整合包版本");
    // A version that cannot be read becomes an empty `MrVersion`, so `primary_file` alone decides,
    // and "整合包无文件" follows when it finds no file.
    const auto file = catalog::primary_file(read_json<catalog::MrVersion>(reply.front()).value_or(catalog::MrVersion{}));
    if (!file) return fail("整合包无文件");
    // The pack is saved under its catalogue file name, or "pack.mrpack" when the version gives
    // none; the download lambda fixes the official source.
    const fs::path archive = QUARN_TRY(catalog::fetch_listed_pack(
        job, root,
        {.file_name = file->filename.value_or("pack.mrpack"),
         .fetching = "下载整合包文件 {name}…",
         .item = [&](const fs::path& target) { return catalog::modrinth_item(*file, target); },
         .download = [](const DownloadItem& item) { return download_file(item, DownloadSource::official); }}));
    // No custom name is passed, so the importer picks the instance name.
    return import_pack_archive(job, root, archive, std::nullopt);
}

}  // namespace quarn::content
