#pragma once
// The mods of a CurseForge modpack, named by project and file ids: resolved in batches through
// the mirror's CurseForge API, replaced where the catalogue no longer serves the file (the same
// file by its own address, else a file of the project for the same game version and loader,
// else the project's Modrinth twin), downloaded in parallel and checked by their SHA-1 (a file
// listed without one is taken only as the market takes it: over https with its size given), and
// the archives that are really mods or shader packs moved out of "resourcepacks".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/mod_loader.hpp"
#include "util/download.hpp"
#include "util/error.hpp"
#include "util/jobs.hpp"

namespace quarn::catalog {

// One mod of a pack.
struct CurseForgeFileRef {
    std::uint64_t project_id = 0;
    std::uint64_t file_id = 0;
    bool operator==(const CurseForgeFileRef&) const = default;
};

struct PackModsOutcome {
    // Mods for which no source was found, or whose file name or unchecked file was refused.
    std::vector<CurseForgeFileRef> unresolved;
    // The downloader's failure when some files could not be fetched.
    std::optional<Error> download_error;
    // The names of the files that did not arrive then.
    std::vector<std::string> not_arrived;

    bool complete() const { return unresolved.empty() && !download_error; }
    // What is missing, in the user's words ("3 个模组找不到可用的下载源（#12/#345, …）；a.jar、b.jar；
    // {the downloader's message}"); empty when complete.
    std::string shortfall() const;
};

// The names of the files among `items` that are not in place, after a batch of them failed;
// `record` (the batch's) vouches for those it fetched or checked, so they are not read again.
// Logs the names when there are more than `files_missing` shows.
std::vector<std::string> files_not_arrived(Job& job, const std::vector<DownloadItem>& items, CheckedFiles& record);

// What a batch that failed left out, said for the player: the first three names joined by "、"
// (" 等 {n} 个" after them when there are more), "；" and the downloader's message; the message
// alone when no name is known.
std::string files_missing(const std::vector<std::string>& names, std::string_view message);

// Fetches the pack's mods into `game_dir` ("mods", or "resourcepacks" for a ".zip"), logging
// what it resolves and replaces; reports progress as the task "cf-pack". Never fails: what did
// not work is in the outcome. `loader` is the pack's, none for the plain game.
PackModsOutcome download_curseforge_pack_mods(Job& job, const std::filesystem::path& game_dir,
                                              std::string_view game_version, std::optional<ModLoader> loader,
                                              std::span<const CurseForgeFileRef> files);

// Moves the archives of game_dir/"resourcepacks" that are mods (they hold "META-INF/mods.toml",
// "META-INF/neoforge.mods.toml" or "fabric.mod.json" among their first 120 entries) into "mods",
// and those that hold "shaders/" without "pack.mcmeta" into "shaderpacks". An archive whose
// name is taken in the target folder stays. Never fails.
void place_pack_zip(const std::filesystem::path& game_dir);

}  // namespace quarn::catalog
