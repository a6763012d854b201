#pragma once
// Command bodies of version metadata and installation.

#include <optional>
#include <string>
#include <vector>

#include "install/instances.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::install {

Result<json> get_manifest(std::string source);
Result<void> install_version(Job& job, std::string root, std::string id, std::string url,
                             std::optional<std::string> name, std::string source);
Result<std::vector<Instance>> list_instances(std::string root, std::optional<std::string> isolation);
Result<void> delete_instance(std::string root, std::string id);
Result<void> rename_instance(std::string root, std::string old_id, std::string new_id);
Result<std::vector<std::string>> loader_versions(std::string loader, std::string game_version, std::string source);
Result<void> install_loader(Job& job, std::string root, std::string loader, std::string game_version,
                            std::string loader_version, std::string name, std::string source);

}  // namespace quarn::install
