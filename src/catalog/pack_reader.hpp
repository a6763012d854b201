#pragma once
// Modpack archives: which kind a pack is and what it asks for (game version, loader, files to
// fetch). The four formats: Modrinth ("modrinth.index.json"), CurseForge ("manifest.json"),
// MCBBS/HMCL ("mcbbs.packmeta") and the program's own ".quarn.zip" ("quarn-pack.json"). Each is
// read into the one `PackInfo` that the modpack installer beside it (catalog/pack_install.hpp)
// takes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/pack_install.hpp"
#include "catalog/pack_mods.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/zip.hpp"

namespace quarn::catalog {

enum class PackFormat { modrinth, curseforge, mcbbs, own };

// A pack's manifest, parsed.
struct PackManifest {
    PackFormat format;
    json doc;
};

// The one rule that tells a pack, for the drop preview and the import alike: the first of these
// top-level entries that is there within its limit and parses as JSON, in this order:
// "modrinth.index.json" (8 MiB), "manifest.json" with a member "minecraft" (4 MiB, CurseForge),
// "mcbbs.packmeta" (4 MiB), "quarn-pack.json" (1 MiB). Nothing when none is: not a pack.
std::optional<PackManifest> classify_pack(const ZipReader& zip);

// Each manifest read leniently (a member that is missing or of another type takes its
// default); the game version is left empty when it is missing.
PackInfo modrinth_pack_info(const json& index);
PackInfo mcbbs_pack_info(const json& meta);
PackInfo own_pack_info(const json& manifest);

// A CurseForge modpack's "manifest.json": game version, loader, mods, overrides folder.
struct CurseForgeManifest {
    std::string name;            // "name", else "CF-Modpack"
    std::string game_version;    // "minecraft" -> "version"
    std::optional<ModLoader> loader;  // none: the plain game ("vanilla", or a loader not known)
    std::string loader_version;       // empty without a loader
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

// Reads the pack's description from the manifest `classify_pack` finds. Messages: the
// archive's, "整合包缺少 minecraft 版本", "manifest 缺少 minecraft.version",
// "mcbbs.packmeta 缺少 game 版本", "缺少 game_version"; where no manifest is taken, the reason
// of the first one there (the JSON reader's, "manifest 缺少 minecraft.version"), else
// "不支持的整合包格式（…）".
Result<PackInfo> read_pack_info(const std::filesystem::path& archive);

}  // namespace quarn::catalog
