#pragma once
// The version manifest, vanilla installation and the one writer of version documents.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/instance_handle.hpp"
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

// The manifest fetched as `get_manifest` does, read into its record.
Result<VersionManifest> read_manifest(const Job& job);

// Installs the plain game `id`, whose document is at `url`, as the instance `target` (opened
// and held in use by the caller), through the job's download source: the document stored under
// the instance's name, then the version completed. The job works for that instance from now on.
Result<void> install_game(Job& job, const InstanceHandle& target, std::string_view id, std::string_view url);

// The vanilla version a loader profile inherits from, present under its own id: a stored
// document is answered as it is (no request); otherwise its document is fetched through the
// manifest and stored unchanged. Its files are left to the completion of the loader instance.
Result<json> install_vanilla(Job& job, const std::filesystem::path& root, std::string_view version_id);

// Writes root/versions/<name>/<name>.json whole: two-blank indentation, members in ascending
// order, no newline at the end.
Result<void> write_version_json(const std::filesystem::path& root, std::string_view name, const json& doc);

// Stores a fetched version document as the instance `name` (its "id" replaced, every other
// member kept). A document of JSON null counts as empty; any other non-object fails with
// `bad_document`. A document that could never complete is refused before it is stored, its
// asset index fetched through the job's download source and checked first
// (`check_asset_index`), so a refused version never lists.
Result<void> store_instance_document(Job& job, const std::filesystem::path& root, std::string_view name, json doc,
                                     std::string bad_document);

}  // namespace quarn::install
