#pragma once
// One installer for every modpack format. A reader of each format (catalog/pack_reader.hpp: the
// Modrinth index, the CurseForge manifest, MCBBS/HMCL's "mcbbs.packmeta", the program's own
// "quarn-pack.json") says what a pack asks for, and in which words its install ends, as a
// `PackInfo`; `install_pack` makes it a new instance: the name claimed, the game and loader
// installed, the pack's files and CurseForge mods fetched, the overrides unpacked, duplicate mods
// cleaned up. A pack archive on disk is read and installed by `install_pack_archive`; a pack the
// market installs is fetched from its catalogue first (`install_modrinth_modpack`,
// `install_curseforge_modpack`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pack_mods.hpp"
#include "game/mod_loader.hpp"
#include "install/instance_handle.hpp"
#include "util/download.hpp"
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

// How the install of a pack of one format ends, in that format's words: the line logged when it
// is whole, and the line logged (as a warning) and the answer when it made its instance but some
// files could not be had. "{name}" stands for the instance's name, "{missing}" for what is
// missing (`pack_words` fills them in).
struct PackWords {
    std::string_view done;
    std::string_view partial_log;
    std::string_view partial;
};

// A pack import: Modrinth, MCBBS/HMCL and the program's own packs. (A file the import could not
// fetch leaves a partial import, not a completion: the instance stays and says what it lacks.)
inline constexpr PackWords kImportWords{
    .done = "整合包「{name}」导入完成！",
    .partial_log = "整合包「{name}」已导入，但部分文件未能获取：{missing}",
    .partial = "整合包「{name}」已导入，但部分文件未能获取：{missing}",
};

// A CurseForge modpack, imported or from the catalogue. (Its answer sends the player nowhere: no
// button fetches a pack's missing mods later; what is missing is named, with the downloader's
// own advice.)
inline constexpr PackWords kCurseForgeWords{
    .done = "CurseForge 整合包「{name}」安装完成！",
    .partial_log = "整合包主体与覆盖文件已解压完成，但有部分模组需重试：{missing}",
    .partial = "整合包已创建并解压覆盖配置，但部分模组下载未完成（{missing}）",
};

// One of those lines with the instance's name and what is missing in place.
std::string pack_words(std::string_view line, std::string_view name, std::string_view missing = {});

struct PackInfo {
    std::string name;
    std::string game_version;
    std::optional<ModLoader> loader;  // none: the plain game
    std::string loader_version;
    std::vector<PackFile> files;                     // Modrinth packs
    std::vector<CurseForgeFileRef> curseforge_files;  // CurseForge and MCBBS packs: fetched through the catalogue
    // The pack's own overrides folder (a CurseForge manifest names it); "overrides/",
    // "client-overrides/" and "clientOverrides/" are unpacked too.
    std::string overrides = "overrides";
    PackWords words = kImportWords;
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
// catalogue's are (over https, its size given). The end is told in the pack's words
// (`PackInfo::words`): when some files could not be fetched the instance stays and the install
// fails with the partial answer, after its warning.
Result<std::string> install_pack(Job& job, const install::GameRoot& root, const std::filesystem::path& archive,
                                 const PackInfo& info, const std::optional<std::string>& given_name);

// Reads the pack archive of any format (`read_pack_info`) and installs it (`install_pack`).
Result<std::string> install_pack_archive(Job& job, const install::GameRoot& root, const std::filesystem::path& archive,
                                         const std::optional<std::string>& given_name);

// A modpack from a catalogue: its file is fetched into root/"downloads" and installed. The pack
// brings mods of its own, so it is fetched only when it can be checked (`unverifiable`: a file
// without a SHA-1 needs its size and https; a file without an address is left to the download,
// which says so); a file already there whole (its SHA-1 known and matching) is not fetched again.
//
// Modrinth: the newest version's primary file of the project (asked of the official API and
// fetched from the official hosts, whatever the job's source), read as any pack archive is
// (`install_pack_archive`). Messages: "找不到整合包版本", "整合包无文件".
Result<std::string> install_modrinth_modpack(Job& job, const install::GameRoot& root, std::string_view project_id);
// CurseForge: the project's client file (not a server pack) through the mod mirror, then the
// CDN, read by its "manifest.json" (`read_curseforge_manifest`). Messages: "找不到该整合包的下载
// 文件", "找不到该整合包的客户端下载文件".
Result<std::string> install_curseforge_modpack(Job& job, const install::GameRoot& root, std::string_view project_id);

}  // namespace quarn::catalog
