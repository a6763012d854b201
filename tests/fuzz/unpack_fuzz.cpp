// Fuzz target: an archive unpacked the way every pack format and world archive is, through the
// one extraction routine: the overrides of Modrinth, MCBBS and own packs, a CurseForge pack's
// overrides under a folder its manifest names, and a world found by its level.dat. Whatever the
// entries say, nothing is written outside the target folder and no link is made.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/json.hpp"
#include "util/unpack.hpp"
#include "util/zip.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("quarn-unpack-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::optional<std::string> under(std::string_view name, std::string_view prefix) {
    if (prefix.empty() || !name.starts_with(prefix)) return std::nullopt;
    return std::string(name.substr(prefix.size()));
}

// Every file below `out` is a regular file or a folder inside it; the folder itself is then
// removed. A link or a file outside would be a failure of the routine.
void check_and_clear(const fs::path& out) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) std::abort();
        const fs::path rel = it->path().lexically_relative(out);
        if (rel.empty() || *rel.begin() == "..") std::abort();
    }
    fs::remove_all(out, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn;
    auto zip = ZipReader::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!zip) return 0;
    // Small limits keep each run quick; the archive's own path is absent, so the floor decides.
    const ExtractLimit limit{.floor = 1u << 20, .ratio = 100, .max_entries = 256};
    const fs::path none = scratch() / "no-such-archive.zip";
    const fs::path out = scratch() / "out";

    // Modrinth, MCBBS and own packs.
    (void)unpack_archive(
        *zip, none, out,
        [](std::string_view name) -> std::optional<std::string> {
            for (const std::string_view p : {"overrides/", "client-overrides/", "clientOverrides/"})
                if (auto rest = under(name, p)) return rest;
            return std::nullopt;
        },
        limit);
    check_and_clear(out);

    // A CurseForge pack: the overrides folder its manifest names.
    std::string folder = "overrides";
    if (auto manifest = zip->read("manifest.json", 1u << 16); manifest && *manifest)
        if (auto doc = parse_json(**manifest); doc && doc->is_object() && doc->contains("overrides") &&
                                               (*doc)["overrides"].is_string())
            folder = (*doc)["overrides"].get<std::string>();
    while (folder.ends_with('/')) folder.pop_back();
    (void)unpack_archive(
        *zip, none, out, [&](std::string_view name) { return under(name, folder + "/"); }, limit);
    check_and_clear(out);

    // A world: everything below the folder of the first level.dat.
    std::string prefix;
    for (const auto& e : zip->entries()) {
        const auto clean = clean_entry_name(e.name, true);
        if (!clean) continue;
        if (*clean == "level.dat") break;
        if (clean->ends_with("/level.dat")) {
            prefix = clean->substr(0, clean->size() - 9);
            break;
        }
    }
    (void)unpack_archive(
        *zip, none, out,
        [&](std::string_view name) -> std::optional<std::string> {
            auto clean = clean_entry_name(name, true);
            if (!clean || !clean->starts_with(prefix)) return std::nullopt;
            return clean->substr(prefix.size());
        },
        limit);
    check_and_clear(out);
    return 0;
}
