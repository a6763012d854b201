#pragma once
// A modpack archive made a new instance.

#include <filesystem>
#include <optional>
#include <string>

#include "install/instance_handle.hpp"
#include "util/jobs.hpp"

namespace quarn::content {

// Reads the pack archive of any format (`read_pack_info`) and installs it as a new instance of
// `root` (`catalog::install_pack`) through the job's download source. Answers the instance's
// name.
Result<std::string> import_pack_archive(Job& job, const install::GameRoot& root, const std::filesystem::path& archive,
                                        const std::optional<std::string>& custom_name);

}  // namespace quarn::content
