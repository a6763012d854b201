#pragma once
// Completing a version: the resolved document's client jar, libraries, asset index and asset
// objects are checked on disk and fetched when missing or damaged, assets are copied under
// their names where the index asks for it, and native libraries are unpacked. It runs after
// every installation and before every launch, so a complete version costs only local checks.

#include <filesystem>
#include <string_view>

#include "install/instance_handle.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::install {

// Completes the opened instance, fetching through the job's download source. Answers the
// resolved document, from which the launch builds its command line.
Result<json> complete_version(Job& job, const InstanceHandle& instance);

// Refuses a document about to be stored as version `id` (its parent already stored) when what it
// names cannot be placed inside the root: its parent, its jar, its libraries, its asset index.
// The messages are those the completion gives.
Result<void> check_version_document(const std::filesystem::path& root, std::string_view id, const json& doc);

// Fetches the asset index of a document about to be stored as version `id` (its parent already
// stored), through the job's download source, and refuses it when an object's name or hash
// would leave its folder ("资源索引中的文件名不合法: …"), so that such a version is never stored
// and listed. Nothing for a document without one.
Result<void> check_asset_index(Job& job, const std::filesystem::path& root, std::string_view id, const json& doc);

// root/versions/<id>/natives
std::filesystem::path natives_dir(const std::filesystem::path& root, std::string_view id);

// Unpacks the native libraries of the resolved document flat into the natives folder, through the
// one extraction routine and under its limits. A file already there with the member's length is
// kept; others are written whole. A jar past the limits fails before anything of it is written
// ("无法解压本地库 {jar}：{reason}"); one that cannot be read, or a member that cannot be, is left
// out, and the job's log says which and why.
Result<void> extract_natives(Job& job, const std::filesystem::path& root, std::string_view id, const json& doc);

}  // namespace quarn::install
