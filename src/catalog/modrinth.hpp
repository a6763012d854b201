#pragma once
// The Modrinth catalogue's records as the program reads them (leniently), and the choice of a
// version's file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/mod_loader.hpp"
#include "util/download.hpp"
#include "util/record.hpp"

namespace quarn::catalog {

struct MrHashes {
    std::optional<std::string> sha1;
};
QUARN_LENIENT_RECORD(MrHashes, sha1)

struct MrFile {
    std::optional<std::string> url;
    std::optional<std::string> filename;
    MrHashes hashes;
    bool primary = false;
    std::optional<std::uint64_t> size;
};
QUARN_LENIENT_RECORD(MrFile, url, filename, hashes, primary, size)

struct MrDependency {
    std::optional<std::string> project_id;
    std::string dependency_type;  // "required", "optional", "incompatible", "embedded"
};
QUARN_LENIENT_RECORD(MrDependency, project_id, dependency_type)

// One version of a project; a version list is newest first.
struct MrVersion {
    std::string id;
    std::vector<MrFile> files;
    std::vector<MrDependency> dependencies;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
};
QUARN_LENIENT_RECORD(MrVersion, id, files, dependencies, game_versions, loaders)

// The version's file: the first marked primary, else the first; none without files.
std::optional<MrFile> primary_file(const MrVersion& version);

// The versions of a project for one game version: "/project/{id}/version?game_versions=[…]";
// with a loader (mods), also "&loaders=[…]" holding its name ("vanilla" for the plain game,
// which no mod has). Each value encoded.
std::string version_query(std::string_view project_id, std::string_view game_version);
std::string version_query(std::string_view project_id, std::string_view game_version,
                          std::optional<ModLoader> loader);

// A download item for the file at `target` (its address, SHA-1 and size as listed).
DownloadItem modrinth_item(const MrFile& file, const std::filesystem::path& target);

}  // namespace quarn::catalog
