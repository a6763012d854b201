// Fuzz target: an archive as a download, a dropped file or a jar in the mods folder brings it,
// read the way the installers and the mod readers read it: its entries, their content (with a
// length limit), each name through the safe join, the jar manifest, the TOML and JSON metadata of
// mods and what the mods list shows of a jar.
#include <cstddef>
#include <cstdint>
#include <string>

#include "game/mods.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn;
    auto zip = ZipReader::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!zip) return 0;
    (void)zip->count();
    const auto entries = zip->entries();
    std::size_t n = 0;
    for (const auto& entry : entries) {
        if (++n > 64) break;
        (void)safe_join("/fuzz/base", entry.name);
        (void)zip->find(entry.name);
        (void)entry.is_symlink();
        auto bytes = zip->read(entry, 1u << 20);
        if (!bytes) continue;
        if (entry.name.ends_with(".toml")) (void)toml_value(*bytes, "modId");
        if (entry.name.ends_with(".json")) (void)parse_json(*bytes);
    }
    (void)zip->read("META-INF/MANIFEST.MF", 1u << 20);
    (void)manifest_version(*zip);
    (void)read_mod_display(*zip);
    return 0;
}
