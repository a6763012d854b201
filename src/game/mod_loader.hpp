#pragma once
// The mod loaders the program installs and recognises, under the names the page, the packs and
// the catalogues use. A loader named by outside text is read once (`mod_loader` where only the
// exact name counts, `instance_loader` where the page's labels and the plain game come too);
// below that it is this type, and an instance's loader is a `std::optional<ModLoader>`, none
// being the plain game.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace quarn {

enum class ModLoader { fabric, quilt, forge, neoforge };

inline constexpr std::array<ModLoader, 4> kModLoaders{ModLoader::fabric, ModLoader::quilt, ModLoader::forge,
                                                      ModLoader::neoforge};

// "fabric", "quilt", "forge" or "neoforge".
constexpr std::string_view loader_name(ModLoader loader) {
    switch (loader) {
        case ModLoader::fabric: return "fabric";
        case ModLoader::quilt: return "quilt";
        case ModLoader::forge: return "forge";
        case ModLoader::neoforge: return "neoforge";
    }
    return "fabric";
}

// As people write it: "Fabric", "Quilt", "Forge" or "NeoForge".
constexpr std::string_view loader_label(ModLoader loader) {
    switch (loader) {
        case ModLoader::fabric: return "Fabric";
        case ModLoader::quilt: return "Quilt";
        case ModLoader::forge: return "Forge";
        case ModLoader::neoforge: return "NeoForge";
    }
    return "Fabric";
}

// The loader whose name is exactly `name` (small letters, nothing around it); none for any other
// text ("Fabric", "vanilla", the empty text).
constexpr std::optional<ModLoader> mod_loader(std::string_view name) {
    for (const ModLoader loader : kModLoaders)
        if (loader_name(loader) == name) return loader;
    return std::nullopt;
}

// The plain game as the instance lists label it and as the catalogues name it.
inline constexpr std::string_view kPlainGameLabel = "Vanilla";
inline constexpr std::string_view kPlainGameName = "vanilla";

// An instance's loader by name: the loader's, or "vanilla" for the plain game.
constexpr std::string_view loader_name(std::optional<ModLoader> loader) {
    return loader ? loader_name(*loader) : kPlainGameName;
}

// An instance's loader as people write it: the loader's label, or "Vanilla" for the plain game.
constexpr std::string_view loader_label(std::optional<ModLoader> loader) {
    return loader ? loader_label(*loader) : kPlainGameLabel;
}

// An instance's loader named by outside text in any letter case: a loader's name ("fabric",
// "Fabric", "NEOFORGE"), or none for the plain game ("vanilla" in any letter case, or the empty
// text, as the page sends for a modpack). Nothing is trimmed; any other text names no loader
// this program knows and is refused: "未知的模组加载器「{text}」".
inline Result<std::optional<ModLoader>> instance_loader(std::string_view text) {
    for (const ModLoader loader : kModLoaders)
        if (iequals_ascii(text, loader_name(loader))) return std::optional<ModLoader>(loader);
    if (text.empty() || iequals_ascii(text, kPlainGameName)) return std::optional<ModLoader>();
    // Outside text in a message: at most a short name's length, without control characters.
    return fail("未知的模组加载器「" + without_control_chars(first_chars(text, 24)) + "」", ErrorKind::refused);
}

// Read from a JSON text by `instance_loader`; null is the plain game too. An unknown loader is
// refused in the user's words (a command's argument reader passes such a failure on as it is).
template <>
struct JsonRead<std::optional<ModLoader>> {
    static Result<std::optional<ModLoader>> read(const json& v) {
        if (v.is_null()) return std::optional<ModLoader>();
        if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
        return instance_loader(v.get_ref<const std::string&>());
    }
};

// Forge and NeoForge come with an installer of their own; Fabric and Quilt with a profile from
// their metadata service.
constexpr bool has_installer(ModLoader loader) { return loader == ModLoader::forge || loader == ModLoader::neoforge; }

}  // namespace quarn
