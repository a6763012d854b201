#pragma once
// Command bodies of version metadata and installation.

#include <optional>
#include <string>
#include <vector>

#include "install/instances.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::install {

// The game's version manifest as the installers read it (what the page is sent is the document
// as published).
struct ManifestVersion {
    std::string id;
    std::string type;
    std::string url;  // the version's document
    std::string releaseTime;
    std::optional<std::string> sha1;  // of that document
};
QUARN_LENIENT_RECORD(ManifestVersion, id, type, url, releaseTime, sha1)

struct LatestVersions {
    std::string release;
    std::string snapshot;
};
QUARN_LENIENT_RECORD(LatestVersions, release, snapshot)

struct VersionManifest {
    LatestVersions latest;
    std::vector<ManifestVersion> versions;

    // The first entry of that id with a document address, if any.
    const ManifestVersion* find(std::string_view id) const;
};
QUARN_LENIENT_RECORD(VersionManifest, latest, versions)

// Stays JSON: Mojang's manifest goes to the page as published, members the record skips included.
Result<json> get_manifest(std::string source);
// The manifest fetched as `get_manifest` does, read into its record.
Result<VersionManifest> read_manifest(std::string_view source);
Result<void> install_version(Job& job, FsText root, std::string id, std::string url, std::optional<FsText> name,
                             std::string source);
Result<std::vector<Instance>> list_instances(FsText root, std::optional<std::string> isolation);
Result<void> delete_instance(FsText root, FsText id);
Result<void> rename_instance(FsText root, FsText old_id, TrimmedFsText new_id);
Result<std::vector<std::string>> loader_versions(std::string loader, std::string game_version, std::string source);
Result<void> install_loader(Job& job, FsText root, std::string loader, std::string game_version,
                            std::string loader_version, FsText name, std::string source);

}  // namespace quarn::install
