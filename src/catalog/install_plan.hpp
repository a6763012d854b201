#pragma once
// What a project installation fetches, decided before anything is downloaded: the files (the
// project's and its required dependencies'), what could not be resolved and what the cap on
// projects left out. `fetch_plan` downloads the files in parallel as the task "market" and
// answers the installed names, or a partial failure that names what is missing; it never
// reports a half installation as done. The Modrinth and CurseForge planners live here too.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/curseforge.hpp"
#include "game/mod_loader.hpp"
#include "util/download.hpp"
#include "util/jobs.hpp"

namespace quarn::catalog {

struct InstallPlan {
    std::vector<std::string> names;     // file names, in resolution order (the answer)
    std::vector<DownloadItem> items;    // one per name
    std::vector<std::string> missing;   // what could not be resolved, in the user's words
    std::vector<std::string> left_out;  // dependencies past the cap, as the walk names them
    std::size_t cap = 0;                // the cap that left them out
};

// The folder of a project kind in the game directory: "resourcepack" "resourcepacks",
// "shader" "shaderpacks", anything else "mods".
std::string_view project_folder(std::string_view project_type);

// How many projects one installation looks at, the requested one included.
inline constexpr std::size_t kModrinthProjectCap = 30;
inline constexpr std::size_t kCurseForgeProjectCap = 25;

// What a catalogue answers for one project of a walk.
struct ProjectFile {
    std::string name;                       // the file name (the answer lists it)
    DownloadItem item;                      // where it comes from and goes to
    std::vector<std::string> dependencies;  // required projects, in the catalogue's order
};

enum class WalkOrder {
    depth_first,    // a project's dependencies before its siblings', the last listed first
    breadth_first,  // level by level, in the order listed
};

struct Walk {
    WalkOrder order;
    std::size_t cap;          // projects looked at, the requested one included
    std::string dependency;   // how a dependency is named before its id ("依赖 ", "前置依赖 #")
};

// The project's file, or why there is none (a text), or a failure that ends the walk.
using ProjectLookup = std::function<Result<std::variant<ProjectFile, std::string>>(const std::string& id)>;

// Walks the requested project and its required dependencies, each project once, at most
// `cap` of them. The requested project without a file fails the walk with the lookup's text;
// a dependency without one is logged as a warning and listed as missing; those beyond the cap
// are left out (`left_out`), which the answer notes.
Result<InstallPlan> walk_dependencies(Job& job, const std::string& project_id, const Walk& walk,
                                      const ProjectLookup& lookup);

// Why a catalogue file cannot be checked well enough to be taken, or nothing: one without a
// SHA-1 must come from an https address and have its size given.
std::optional<std::string> unverifiable(const DownloadItem& item);

// Why a catalogue file cannot be taken, or nothing. A file without a SHA-1 is taken only from
// an https address and with its size given (the download keeps only a body of that size); a
// file of that name already in place that is not this file is the player's and is never
// replaced.
std::optional<std::string> refusal_of(const DownloadItem& item);

// Said of the files taken without a SHA-1.
inline constexpr std::string_view kUnverifiedNote = "目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验";

// Whether the catalogue gave the file a SHA-1 (40 hexadecimal digits) to check it by.
bool has_sha1(const DownloadItem& item);

// "{names, joined by ", "}：{kUnverifiedNote}", said of the files taken without a SHA-1.
std::string unverified_note(const std::vector<std::string>& names);

// Logs "{name} 已存在，跳过" for each file already in place (its size and SHA-1, when known,
// matching) and "正在下载 {name}…" for the others, downloads those, and logs "已安装：{names}".
// A file `refusal_of` refuses is not fetched and is listed as missing; the answer ends with
// "（{names}：{kUnverifiedNote}）" when files were taken without a SHA-1 and with
// "（前置依赖超过 {cap} 个项目，另有 {n} 项未安装）" when the cap left projects out (their names
// are logged).
// Fails with the downloader's message when a file could not be fetched, and with
// "已安装：{names}；但有 {n} 项未能安装：{missing}" when something was not resolved.
Result<std::string> fetch_plan(Job& job, InstallPlan plan);

// `loader` is the instance's (none: the plain game); the messages show its label
// (`loader_label`: "Fabric", "Vanilla").

// Resolves the Modrinth project's newest version for the game version (and, for mods, the
// loader, "vanilla" for the plain game; the official API) and, for mods, its required
// dependencies depth first (the last listed first), at most `kModrinthProjectCap` projects;
// files go to `folder`. Fails when the requested project has no fitting version ("没有适用于
// Minecraft {game_version} {loader} 的版本") or a query fails; a dependency that has none is
// listed as missing.
Result<InstallPlan> plan_modrinth_install(Job& job, const std::filesystem::path& folder, std::string_view project_id,
                                          std::string_view project_type, std::string_view game_version,
                                          std::optional<ModLoader> loader);

// A CurseForge project's file for the game version (and, for mods, the loader) and, for mods,
// its required dependencies breadth first, at most `kCurseForgeProjectCap` projects; files go
// to `folder`. Fails when the requested project has no fitting file ("该资源暂无适配 Minecraft
// {game_version} ({loader}) 的版本") or a query fails; a dependency without one is missing.
Result<InstallPlan> plan_curseforge_install(Job& job, const std::filesystem::path& folder, std::string_view project_id,
                                            std::string_view project_type, std::string_view game_version,
                                            std::optional<ModLoader> loader);

// The file of a CurseForge project for the game version (and the loader, when given; any file
// serves the plain game): the catalogue's filtered list of `page_size` files first; with
// `unfiltered_fallback`, when that has none, a wider unfiltered list of which only a file that
// fits is taken.
Result<std::optional<CfFile>> curseforge_pick(std::string_view project, std::string_view game_version,
                                              std::optional<ModLoader> loader, bool unfiltered_fallback,
                                              int page_size);

}  // namespace quarn::catalog
