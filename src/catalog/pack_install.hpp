#pragma once
// One installer for every modpack format. A reader of each format (the Modrinth index, the
// CurseForge manifest, MCBBS/HMCL's "mcbbs.packmeta", the program's own "quarn-pack.json") says
// what a pack asks for as a `PackInfo`; `install_pack` makes it a new instance: the name
// claimed, the game and loader installed, the pack's files and CurseForge mods fetched, the
// overrides unpacked, duplicate mods cleaned up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pack_mods.hpp"
#include "install/instance_handle.hpp"
#include "util/jobs.hpp"
#include "util/unpack.hpp"

namespace quarn::catalog {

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
    std::vector<PackFile> files;                     // Modrinth packs
    std::vector<CurseForgeFileRef> curseforge_files;  // CurseForge and MCBBS packs: fetched through the catalogue
    // The pack's own overrides folder (a CurseForge manifest names it); "overrides/",
    // "client-overrides/" and "clientOverrides/" are unpacked too.
    std::string overrides = "overrides";
};

// The entries of the archive that are the pack's overrides, each named by its path under the
// game directory: under the pack's own folder (leading and trailing "/" ignored), else under
// one of the usual three.
UnpackSelect overrides_select(std::string_view overrides);

// Copies the files under the pack's overrides folder (and "overrides/", "client-overrides/",
// "clientOverrides/") into `game_dir` through the one extraction routine (`unpack_archive`):
// an entry whose path would leave the folder, a link entry or a name with control characters
// is skipped and counted in `refused`; more than `limit` allows (bytes or entries) is refused
// before anything is written. Answers the names of the jars it put straight into "mods".
Result<std::set<std::string>> extract_pack_overrides(const std::filesystem::path& archive, std::string_view overrides,
                                                     const std::filesystem::path& game_dir,
                                                     std::size_t* refused = nullptr, const ExtractLimit& limit = {});

// The instance name for a pack: the given name when it is not blank, else the pack's; each of
// / \ : * ? " < > | becomes "-"; not trimmed.
std::string pack_instance_name(const std::optional<std::string>& given, std::string_view pack_name);

// Installs the pack `info` read from `archive` as a new instance of `root` and answers its
// name. The name (refused when it fails the instance-name rule) and the overrides' size are
// checked before anything is installed; the name is taken at once
// (`install::claim_new_instance`): one that is already an instance gets " (2)", " (3)", … so an
// existing instance is never written over. The job works for the new instance. A Modrinth
// file is fetched only from the hosts such packs may name, and one without a SHA-1 only as the
// catalogue's are (over https, its size given). When some files could not be fetched the
// instance stays and the install fails with "整合包「{name}」已导入，但部分文件未能获取：…".
Result<std::string> install_pack(Job& job, const install::GameRoot& root, const std::filesystem::path& archive,
                                 const PackInfo& info, const std::optional<std::string>& given_name);

}  // namespace quarn::catalog
