// Fuzz target: a version document as it arrives from a service or from disk, read and put
// through what installing and launching do with it: the merge along "inheritsFrom", the
// library rules for every system, the loader's name, the writer of stored documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/instances.hpp"
#include "meta/libraries.hpp"
#include "meta/version_json.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_json(text);
    if (!doc) return 0;
    (void)doc->dump(2, ' ', false, json::error_handler_t::replace);
    const json merged = meta::merge_parent(*doc, *doc);
    (void)install::detect_loader(*doc);
    (void)text_member(merged, "mainClass");
    (void)size_member(merged, "complianceLevel");
    for (const auto& os : {platform::OsInfo::windows_x64(), platform::OsInfo::linux_x64(),
                           platform::OsInfo::linux_arm64()}) {
        auto libs = meta::resolve_libraries(merged, "/fuzz/libraries", os, "https://libraries.minecraft.net/");
        if (!libs) continue;
        for (const auto& lib : *libs) (void)lib.path.string();
    }
    if (merged.is_object())
        if (auto it = merged.find("libraries"); it != merged.end() && it->is_array())
            for (const auto& lib : *it)
                if (auto name = text_member(lib, "name")) {
                    (void)meta::maven_path(*name);
                    (void)meta::library_key(*name);
                }
    return 0;
}
