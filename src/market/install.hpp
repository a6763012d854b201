#pragma once
// The parts of the market's installation that tests reach on their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/install_plan.hpp"
#include "util/jobs.hpp"

namespace quarn::market {

// A CurseForge project's file for the game version (and, for mods, the loader) and, for mods,
// its required dependencies breadth first, at most 25 projects in all; files go to `folder`.
// Fails when the requested project has no fitting file ("该资源暂无适配 Minecraft {game_version}
// ({loader}) 的版本") or a query fails; a dependency without one, or beyond the cap, is missing.
Result<catalog::InstallPlan> plan_curseforge_install(Job& job, const std::filesystem::path& folder,
                                                     std::string_view project_id, std::string_view project_type,
                                                     std::string_view game_version, std::string_view loader);

// A CurseForge world: its archive into root/"downloads", unpacked into game_dir/"saves".
Result<std::string> install_curseforge_world(Job& job, const std::filesystem::path& root,
                                             const std::filesystem::path& game_dir, std::string_view project_id,
                                             std::string_view game_version);

// A data pack into game_dir/"saves"/<target_save>/"datapacks" of an existing world. Refused as
// the market refuses a file (`catalog::refusal_of`): a different file of that name already there
// stays, and one listed without a SHA-1 needs https and its size.
Result<std::string> install_datapack(Job& job, const std::filesystem::path& game_dir, std::string_view platform,
                                     std::string_view project_id, std::string_view game_version,
                                     std::string_view source, const std::optional<std::string>& target_save);

}  // namespace quarn::market
