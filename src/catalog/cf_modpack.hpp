#pragma once
// A CurseForge modpack: its "manifest.json" (game version, loader, mods, overrides folder) read
// as the one modpack installer (catalog/pack_install.hpp) takes it, and a pack from the
// catalogue fetched and installed.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pack_install.hpp"
#include "catalog/pack_mods.hpp"
#include "install/instance_handle.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"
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

// Reads a parsed manifest (leniently). Message: "manifest 缺少 minecraft.version".
Result<CurseForgeManifest> curseforge_manifest(const json& doc);
// Reads the archive's top-level "manifest.json". Messages: the archive's or the reader's
// error, "整合包内未找到 manifest.json", "manifest 缺少 minecraft.version".
Result<CurseForgeManifest> read_curseforge_manifest(const std::filesystem::path& archive);
// What the modpack installer takes of it.
PackInfo curseforge_pack_info(const CurseForgeManifest& manifest);

// Chooses the project's client file (not a server pack), downloads it into root/"downloads",
// checked by its SHA-1, and installs it (`install_pack`) through the job's download source.
Result<std::string> install_curseforge_modpack(Job& job, const install::GameRoot& root, std::string_view project_id);

}  // namespace quarn::catalog
