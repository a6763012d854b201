#pragma once
// Content straight from the Modrinth catalogue into an instance: a mod with its required
// dependencies, a resource pack or a shader pack into the instance's game directory, and a
// modpack as a new instance.

#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/install_plan.hpp"
#include "install/instance_handle.hpp"
#include "util/jobs.hpp"

namespace quarn::content {

// The folder of a project kind in the game directory: "resourcepack" "resourcepacks",
// "shader" "shaderpacks", anything else "mods".
std::string_view modrinth_kind_folder(std::string_view project_type);

// Resolves the project's newest version for the game version (and, for mods, the loader) and,
// for mods, its required dependencies depth first (the last listed first), at most 30 projects
// in all; files go to `folder`. Fails when the requested project has no fitting version
// ("没有适用于 Minecraft {game_version} {loader} 的版本") or a query fails; a dependency that
// has none, or is beyond the cap, is listed as missing.
Result<catalog::InstallPlan> plan_modrinth_install(Job& job, const std::filesystem::path& folder,
                                                   std::string_view project_id, std::string_view project_type,
                                                   std::string_view game_version, std::string_view loader);

// The plan, fetched: the installed file names joined by ", " (catalog::fetch_plan).
Result<std::string> modrinth_install(Job& job, const std::filesystem::path& game_dir, std::string_view project_id,
                                     std::string_view project_type, std::string_view game_version,
                                     std::string_view loader);

// Downloads the project's newest ".mrpack" into root/"downloads" and hands it to the modpack
// importer (`import_pack_archive`), which installs through the job's download source.
Result<std::string> modrinth_install_modpack(Job& job, const install::GameRoot& root, std::string_view project_id);

}  // namespace quarn::content
