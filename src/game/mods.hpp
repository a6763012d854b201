#pragma once
// Mod jar metadata and the clean-up of duplicate mods in a "mods" folder.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

class ZipReader;

struct ModIdVersion {
    std::string id;       // lower case
    std::string version;  // may be empty
};

// The mod id and version a jar declares, as its loader reads them: Forge/NeoForge
// "META-INF/mods.toml" or "META-INF/neoforge.mods.toml" (the first [[mods]] table, wherever it
// stands among the other tables; a "${…}" or missing version comes from the jar manifest), else
// "fabric.mod.json", else "quilt.mod.json". Nothing when the file is no archive or names no id.
std::optional<ModIdVersion> read_mod_id_version(const std::filesystem::path& jar);

// The value of the first non-empty "key = value" line (comments and quotes stripped). With
// `literal_only`, a value holding a "$" placeholder ("${file.jarVersion}") is passed over too.
std::optional<std::string> toml_value(std::string_view text, std::string_view key, bool literal_only = false);

// What a jar shows the user. Read as the mod lists show mods: "fabric.mod.json" ("name", else
// "id"; "version"; "description"; "icon"), else "quilt.mod.json" (its "quilt_loader" with
// "metadata"), else "META-INF/mods.toml" or "META-INF/neoforge.mods.toml" ("displayName",
// "version", "logoFile": the first line of each key anywhere in the file whose value is
// literal; a version only given as a placeholder is none). A JSON file that is present but does
// not parse strictly (a byte-order mark is not JSON) ends the reading with nothing. Each
// metadata file is read only within 1 MiB of decompressed bytes.
struct ModDisplay {
    std::string name;         // may be empty: the caller shows the file name then
    std::string version;
    std::string description;
    std::string icon_path;    // the archive entry of the icon, without leading "/"; may be empty
};
std::optional<ModDisplay> read_mod_display(const ZipReader& jar);

// The Implementation-Version of the main section of "META-INF/MANIFEST.MF", else its
// Specification-Version.
std::optional<std::string> manifest_version(const ZipReader& jar);

// The numbers in a text, in order ("1.20.1-forge-47.2.0" gives 1 20 1 47 2 0).
std::vector<std::uint64_t> version_key(std::string_view text);
// Position by position, a missing number counting as 0.
std::strong_ordering compare_version_keys(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// Keeps one jar per mod id in `mods` (a preferred file name first, else the highest version,
// else the higher numbers in the file name, else the first listed) and moves the others into
// "<mods>/.superseded". One line "{id}: 保留 {kept}，移出旧版/重复 {moved}" per jar moved.
std::vector<std::string> dedupe_mods(const std::filesystem::path& mods, const std::set<std::string>& preferred = {});

}  // namespace quarn
