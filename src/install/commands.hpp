#pragma once
// Command bodies of version metadata and installation.

#include <optional>
#include <string>
#include <vector>

#include "install/instances.hpp"
#include "util/download_source.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::install {

// Stays JSON: Mojang's manifest goes to the page as published, members the record skips included.
Result<json> get_manifest(DownloadSource source);
Result<void> install_version(Job& job, FsText root, std::string id, std::string url, std::optional<FsText> name,
                             DownloadSource source);
Result<std::vector<Instance>> list_instances(FsText root, std::optional<std::string> isolation);
Result<void> delete_instance(FsText root, FsText id);
Result<void> rename_instance(FsText root, FsText old_id, TrimmedFsText new_id);
Result<std::vector<std::string>> loader_versions(std::string loader, std::string game_version, DownloadSource source);
Result<void> install_loader(Job& job, FsText root, std::string loader, std::string game_version,
                            std::string loader_version, FsText name, DownloadSource source);

}  // namespace quarn::install
