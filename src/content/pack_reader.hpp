#pragma once
// Modpack archives: which kind a pack is, what it asks for (game version, loader, files to
// fetch) and its override files. The four formats: Modrinth ("modrinth.index.json"),
// CurseForge ("manifest.json", installed by the catalogue's pack installer), MCBBS/HMCL
// ("mcbbs.packmeta") and the program's own ".quarn.zip" ("quarn-pack.json").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pack_mods.hpp"
#include "content/archive_safety.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quarn::content {

// One file of a Modrinth pack to fetch into the game directory.
struct PackFile {
    std::string path;  // relative to the game directory, "/" between parts
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

struct PackInfo {
    std::string name;
    std::string game_version;
    std::string loader;  // "fabric", "quilt", "forge", "neoforge", "vanilla"; an own pack may say anything
    std::string loader_version;
    std::vector<PackFile> files;
    std::vector<catalog::CurseForgeFileRef> curseforge_files;  // MCBBS packs: fetched through the catalogue
};

enum class PackFormat { modrinth, mcbbs, own };

// Each manifest read leniently (a member that is missing or of another type takes its
// default); the game version is left empty when it is missing.
PackInfo modrinth_pack_info(const json& index);
PackInfo mcbbs_pack_info(const json& meta);
PackInfo own_pack_info(const json& manifest);

// What gets installed for a pack: the loader when it is one of the four with a version, else
// the plain game. The drop preview and the import both decide through here.
bool installs_loader(const PackInfo& info);
// The loader as shown before an import: "Fabric", "Quilt", "Forge", "NeoForge" or "原版".
std::string loader_label(const PackInfo& info);

// True when the archive opens and holds "manifest.json" but no "modrinth.index.json".
bool is_curseforge_pack(const std::filesystem::path& archive);

// Reads the pack's description from the first manifest present of "modrinth.index.json"
// (8 MiB at most), "mcbbs.packmeta" (4 MiB) and "quarn-pack.json" (1 MiB). Messages: the
// archive's, "不支持的整合包格式（…）", the JSON reader's, "整合包缺少 minecraft 版本",
// "mcbbs.packmeta 缺少 game 版本", "缺少 game_version".
Result<PackInfo> read_pack_info(const std::filesystem::path& archive);

struct OverridesResult {
    std::vector<std::string> jars;  // jar names the overrides put straight into "mods"
    std::size_t refused = 0;        // entries that would have left the game directory
};

// Unpacks the entries under "overrides/", "client-overrides/" and "clientOverrides/" into
// `game_dir` (later entries win) through the one extraction routine (`unpack_archive`).
// Entries that would leave the folder (absolute, drive-qualified, "..", links) or whose names
// hold control characters are not written and are counted; more than `limit` allows is
// refused before anything is written.
// What `extract_overrides` would refuse, refused without writing anything.
Result<void> check_overrides(const std::filesystem::path& archive, const ExtractLimit& limit = {});

Result<OverridesResult> extract_overrides(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                                          const ExtractLimit& limit = {});

}  // namespace quarn::content
