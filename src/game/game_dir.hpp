#pragma once
// The layout of a game root: which folder an instance runs in, and the tidying of roots that
// users filled by copying game folders to the wrong place.

#include <filesystem>
#include <string_view>

namespace quarn {

// "shared": the root; "isolated": root/versions/<id>; anything else ("auto"): the version's
// folder when its "mods" or "saves" holds an entry, else the root when the root's "mods" or
// "saves" holds one, else the version's folder. Only looks.
std::filesystem::path resolve_game_dir(const std::filesystem::path& root, std::string_view id,
                                       std::string_view isolation);

// True when the folder can be listed and holds at least one entry.
bool dir_has_entries(const std::filesystem::path& folder);

// True for a folder that can never be a game root: the file-system root, the home folder and
// its ancestors (links followed; an empty text counts as the working folder).
bool is_protected_folder(const std::filesystem::path& folder);

// True for a folder that may be tidied as a game root: an existing folder (not "/", not the
// home folder or one of its ancestors) that holds "versions" or "launcher_profiles.json", or
// holds nothing but game folders (".minecraft", known game folder names, or folders that each
// carry a ".minecraft" with "versions").
bool looks_like_game_root(const std::filesystem::path& root);

// A silent, best-effort repair before a root's content is listed: lifts a nested ".minecraft"
// (in the root, one level down, or inside a version folder) into the root, moves loose world
// folders into "saves", and gives a version folder without "<name>.json" the version JSON it
// holds under another name. Never follows a symbolic link, never creates the root, never
// overwrites (except writing the missing "<name>.json"), and leaves alone any folder for
// which `looks_like_game_root` is false.
void normalize_game_root(const std::filesystem::path& root);

// Moves the content of `source` into `target`; what is already in the target wins and its
// twin stays in the source. Failures of single entries are skipped.
void merge_dir_into(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves world folders (holding "level.dat") lying directly in `folder` into `saves`.
void move_stray_worlds(const std::filesystem::path& folder, const std::filesystem::path& saves);

}  // namespace quarn
