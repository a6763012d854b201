// Fuzz target: an archive as a download or a dropped file brings it, read the way the
// installers and the mod readers read it: its entries, their content (with a length limit),
// each name through the safe join, the jar manifest and the TOML and JSON metadata of mods;
// and the same bytes through the central-directory reader the mods list uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/mods.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/zip.hpp"
#include "util/zip_directory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn;
    if (auto dir = ZipDirectory::open_bytes(std::string(reinterpret_cast<const char*>(data), size))) {
        const auto entries = dir->entries();
        std::size_t n = 0;
        for (const auto& entry : entries) {
            if (++n > 64) break;
            (void)dir->find(entry.name);
            (void)dir->read(entry, 1u << 20);
        }
        (void)read_mod_display(*dir);
    }
    auto zip = ZipReader::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!zip) return 0;
    (void)zip->count();
    const auto entries = zip->entries();
    std::size_t n = 0;
    for (const auto& entry : entries) {
        if (++n > 64) break;
        (void)safe_join("/fuzz/base", entry.name);
        (void)zip->find(entry.name);
        auto bytes = zip->read(entry, 1u << 20);
        if (!bytes) continue;
        if (entry.name.ends_with(".toml")) (void)toml_value(*bytes, "modId");
        if (entry.name.ends_with(".json")) (void)parse_json(*bytes);
    }
    (void)zip->read("META-INF/MANIFEST.MF", 1u << 20);
    (void)manifest_version(*zip);
    return 0;
}
