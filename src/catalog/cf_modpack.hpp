#pragma once
// A CurseForge modpack as a new instance: the pack's client file from the catalogue, its
// "manifest.json" (game version, loader, mods, overrides folder), the game and loader
// installed under the pack's name, the mods fetched, the overrides copied in, duplicate mods
// cleaned up.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pack_mods.hpp"
#include "util/jobs.hpp"
#include "util/unpack.hpp"

namespace quarn::catalog {

struct CurseForgeManifest {
    std::string name;            // "name", else "CF-Modpack"
    std::string game_version;    // "minecraft" -> "version"
    std::string loader;          // "forge", "neoforge", "fabric", "quilt" or "vanilla"
    std::string loader_version;  // empty for "vanilla"
    std::string overrides;       // "overrides", else "overrides"
    std::vector<CurseForgeFileRef> files;
};

// Reads the archive's top-level "manifest.json" (leniently). Messages: the archive's or the
// reader's error, "整合包内未找到 manifest.json", "manifest 缺少 minecraft.version".
Result<CurseForgeManifest> read_curseforge_manifest(const std::filesystem::path& archive);

// Copies the files under the pack's overrides folder (and "overrides/", "client-overrides/",
// "clientOverrides/") into `game_dir` through the one extraction routine (`unpack_archive`):
// an entry whose path would leave the folder, a link entry or a name with control characters
// is skipped and counted in `refused`; more than `limit` allows (bytes or entries) is refused
// before anything is written. Answers the names of the jars it put straight into "mods".
Result<std::set<std::string>> extract_pack_overrides(const std::filesystem::path& archive, std::string_view overrides,
                                                     const std::filesystem::path& game_dir,
                                                     std::size_t* refused = nullptr, const ExtractLimit& limit = {});

// The instance name for a pack: the given name when it is not blank, else the manifest's; each
// of / \ : * ? " < > | becomes "-"; not trimmed.
std::string pack_instance_name(const std::optional<std::string>& given, std::string_view manifest_name);

// Installs the pack archive as a new instance and answers its name. The name (refused when it
// fails the instance-name rule) and the overrides' size are checked before anything is
// installed; the name is taken at once (`install::claim_new_instance`): one that is already an
// instance gets " (2)", " (3)", … so an existing instance is never written over. Mods that
// could not be found or fetched leave the instance in place and fail with
// "整合包已创建并解压覆盖配置，但部分模组下载未完成（{what is missing}），…".
Result<std::string> install_curseforge_pack(Job& job, const std::filesystem::path& root,
                                            const std::filesystem::path& archive, std::optional<std::string> name,
                                            std::string_view source);

// Chooses the project's client file (not a server pack), downloads it into root/"downloads",
// checked by its SHA-1, and installs it.
Result<std::string> install_curseforge_modpack(Job& job, const std::filesystem::path& root,
                                               std::string_view project_id, std::string_view source);

}  // namespace quarn::catalog
