#pragma once
// The parts of the market's installation that tests reach on their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/install_plan.hpp"
#include "install/instance_handle.hpp"
#include "util/jobs.hpp"

namespace quarn::market {

// A CurseForge world: its archive into `downloads` (the root's), unpacked into `saves` (the
// instance's); both folders already checked.
Result<std::string> install_curseforge_world(Job& job, const std::filesystem::path& downloads,
                                             const std::filesystem::path& saves, std::string_view project_id,
                                             std::string_view game_version);

// A data pack into "saves"/<target_save>/"datapacks" of an existing world of the instance (each
// folder checked by the instance's handle). Refused as
// the market refuses a file (`catalog::refusal_of`): a different file of that name already there
// stays, and one listed without a SHA-1 needs https and its size. A Modrinth file comes through
// the job's download source.
Result<std::string> install_datapack(Job& job, const install::InstanceHandle& instance, std::string_view platform,
                                     std::string_view project_id, std::string_view game_version,
                                     const std::optional<std::string>& target_save);

}  // namespace quarn::market
