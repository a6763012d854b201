#pragma once
// Forge and NeoForge: their own installer program, run in client-install mode against the game
// root, writes the loader's version document; this prepares what it expects, checks the
// installer against the hash its official repository publishes, runs it and turns its result
// into an instance.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/mod_loader.hpp"
#include "install/instance_handle.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::install {

// A Java program of at least `major` (found or downloaded), for running the installer. The
// launch layer provides it; this layer cannot reach it directly.
using JavaFinder =
    std::function<Result<std::string>(Job& job, const std::filesystem::path& root, std::uint32_t major)>;
void set_java_finder(JavaFinder finder);

// The installer does its work locally, but also downloads on its own; it is stopped only when
// it has run far longer than any installation takes.
inline constexpr std::chrono::milliseconds kInstallerTimeLimit = std::chrono::minutes(30);

// The installer's addresses in the order they are tried: with the source "bmclapi" the mirror
// first, otherwise the official repository first. The version texts must already be checked.
struct InstallerAddresses {
    std::string official;
    std::string mirror;
    std::vector<std::string> in_order(DownloadSource source) const;
};
InstallerAddresses installer_addresses(ModLoader loader, std::string_view game_version,
                                       std::string_view loader_version);

// A JSON member of a ZIP archive, or nothing whatever went wrong.
std::optional<json> read_archive_json(const std::filesystem::path& archive, std::string_view entry);

// Installs Forge or NeoForge (any other loader) for a game version as the instance `target`,
// through the job's download source. The version texts must already be checked. A folder
// versions/<target> that was there before the installer ran is kept.
Result<void> run_forge_installer(Job& job, const InstanceHandle& target, ModLoader loader,
                                 std::string_view game_version, std::string_view loader_version,
                                 std::chrono::milliseconds limit = kInstallerTimeLimit);

}  // namespace quarn::install
