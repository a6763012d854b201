#pragma once
// The repair of missing dependency mods: the mod ids that the loader reported as missing or too
// old are read from the instance's latest log and newest crash report, and each is fetched into
// the "mods" folder from Modrinth (under the slug of a table of well-known library mods, else
// the id), then CurseForge (the table's project and search hits), then a Modrinth search.
// Duplicate jars are put aside before and after, so a fresh download wins over an old copy.
//
// A downloaded jar is kept only when it declares the wanted mod id (or another id of the same
// library row, its aliases): it is fetched into a staging folder, looked into, and only then
// moved into "mods"; a jar of another mod is removed, and a file already in "mods" is never
// overwritten by one that is then rejected. A jar the catalogue lists without a SHA-1 is fetched
// only as the market fetches one (over https, its size given), else the next source is tried.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/jobs.hpp"
#include "util/record.hpp"

namespace quarn::catalog {

struct RepairResult {
    std::vector<std::string> actions;     // clean-up lines, one line per installed dependency, clean-up lines
    std::vector<std::string> unresolved;  // ids for which no file was installed, in processing order
};
QUARN_RECORD(RepairResult, actions, unresolved)

// Appends `raw`, trimmed and lower-cased, when it is 1 to 48 characters of a-z, 0-9, "_" and
// "-", not one of minecraft, forge, neoforge, java, fml, and not listed yet.
void add_dependency_id(std::vector<std::string>& ids, std::string_view raw);

// The ids a loader named as missing or too old, in order of first appearance, each once. Each
// line is tried with three rules: a quoted "Mod ID: '…'" on a line that also holds "Expected
// range:" or "[MISSING]"; the first word after " requires "; the first word after
// "mandatory dependency:".
std::vector<std::string> parse_missing_dependencies(std::string_view text);

// A library mod of the table: its Modrinth slug, its CurseForge project and every mod id it is
// known by.
struct LibraryMod {
    std::string slug;
    std::optional<std::uint64_t> curseforge;
    std::vector<std::string_view> ids;
};

// The table's row of the id; an id that is not listed is its own slug, with no CurseForge
// project, known only by itself.
LibraryMod mod_id_to_slug(std::string_view id);

// Fetches one fitting jar for the id into `mods` and answers its file name, or nothing when no
// source had one. Never fails: every failure moves on to the next source. With a job, what its
// downloads learn of their hosts holds for the job's later files.
std::optional<std::string> resolve_missing_dependency(std::string_view id, const std::filesystem::path& mods,
                                                      std::string_view game_version, std::string_view loader,
                                                      const Job* job = nullptr);

// The ids of `game_dir`/"logs"/"latest.log" and of the newest entry of "crash-reports".
std::vector<std::string> missing_dependencies_of(const std::filesystem::path& game_dir);

// The whole repair in the game directory: creates "mods" (its failure is the only error),
// cleans up, resolves each id with one "info" line "正在自动搜寻并补齐缺失/过低版本依赖模组：{id}…",
// cleans up again preferring the installed files.
Result<RepairResult> repair_mods(Job& job, const std::filesystem::path& game_dir, std::string_view game_version,
                                 std::string_view loader);

}  // namespace quarn::catalog
