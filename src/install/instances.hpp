#pragma once
// Instances: the installed versions under root/versions, listed for the page with their
// loader, game version and content counts, and renamed or deleted on request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/record.hpp"

namespace quarn::install {

struct Instance {
    std::string id;
    std::string game_version;
    std::string loader;          // "Fabric", "Quilt", "NeoForge", "Forge" or "Vanilla"
    std::string loader_version;  // empty for "Vanilla"
    std::string version_type;
    std::uint64_t modified = 0;  // Unix seconds: last played or document written, whichever is later
    std::uint64_t mod_count = 0;
    std::uint64_t save_count = 0;
    std::uint64_t pack_count = 0;
    std::uint64_t shot_count = 0;
};
QUARN_RECORD(Instance, id, game_version, loader, loader_version, version_type, modified, mod_count, save_count,
             pack_count, shot_count)

// The one rule for instance names: in every installer, rename and delete, in every command that
// opens an instance (`open_instance`) and in the listing, which leaves out folders whose name
// fails it. Not blank (any Unicode white space counts as blank), none of / \ : * ? " < > |,
// no "..", no control character, and not made only of dots and blanks (such a name would
// reach the "versions" folder itself on systems that drop trailing dots and blanks).
Result<void> validate_instance_name(std::string_view name);

struct LoaderInfo {
    std::string loader;
    std::string version;
};
// Which mod loader a single (unresolved) version document belongs to.
LoaderInfo detect_loader(const json& doc);

enum class InstanceFiles { mods, saves, packs, screenshots };
// Entries of one folder that count as the given kind; 0 when the folder cannot be read.
std::uint64_t count_instance_files(const std::filesystem::path& folder, InstanceFiles kind);

}  // namespace quarn::install
