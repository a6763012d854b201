#pragma once
// The mod loaders the program installs and recognises, under the names the page, the packs and
// the catalogues use. A loader named by outside text is read once (`mod_loader`); below that it
// is this type.

#include <array>
#include <optional>
#include <string_view>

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

// Forge and NeoForge come with an installer of their own; Fabric and Quilt with a profile from
// their metadata service.
constexpr bool has_installer(ModLoader loader) { return loader == ModLoader::forge || loader == ModLoader::neoforge; }

}  // namespace quarn
