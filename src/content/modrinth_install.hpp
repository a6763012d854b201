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

// The project (for mods with its required dependencies, `catalog::plan_modrinth_install`)
// into `folder`, the checked folder of its kind (`catalog::project_folder`): the installed file
// names joined by ", " (`catalog::fetch_plan`).
Result<std::string> modrinth_install(Job& job, const std::filesystem::path& folder, std::string_view project_id,
                                     std::string_view project_type, std::string_view game_version,
                                     std::string_view loader);

// Downloads the project's newest ".mrpack" into root/"downloads" and hands it to the modpack
// importer (`import_pack_archive`), which installs through the job's download source.
Result<std::string> modrinth_install_modpack(Job& job, const install::GameRoot& root, std::string_view project_id);

}  // namespace quarn::content
