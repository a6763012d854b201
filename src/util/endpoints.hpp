#pragma once
// Every remote base address the program uses, in one place.
//
// Bases are origins (scheme and host, no trailing "/") or an origin with a fixed path prefix.
// Callers append their own paths. The override named by the environment variable
// QUARN_ENDPOINTS (a JSON file mapping origins to replacement bases) is applied by the HTTP
// layer to every request it sends, after the download-source rewriting; nothing else reads it.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn::endpoints {

// Mojang: version metadata, game data, older launcher hosts, asset objects, libraries.
inline constexpr std::string_view mojang_meta = "https://piston-meta.mojang.com";
inline constexpr std::string_view mojang_data = "https://piston-data.mojang.com";
inline constexpr std::string_view mojang_launcher_meta = "https://launchermeta.mojang.com";
inline constexpr std::string_view mojang_launcher = "https://launcher.mojang.com";
inline constexpr std::string_view mojang_resources = "https://resources.download.minecraft.net";
inline constexpr std::string_view mojang_libraries = "https://libraries.minecraft.net";
inline constexpr std::string_view version_manifest =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
inline constexpr std::string_view java_runtime_index =
    "https://piston-meta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// The public download mirror (download source "bmclapi").
inline constexpr std::string_view bmclapi = "https://bmclapi2.bangbang93.com";

// Loaders.
inline constexpr std::string_view fabric_meta = "https://meta.fabricmc.net";
inline constexpr std::string_view fabric_maven = "https://maven.fabricmc.net";
inline constexpr std::string_view quilt_meta = "https://meta.quiltmc.org";
inline constexpr std::string_view quilt_maven_host = "https://maven.quiltmc.org";
inline constexpr std::string_view quilt_maven = "https://maven.quiltmc.org/repository/release";
inline constexpr std::string_view forge_maven = "https://maven.minecraftforge.net";
inline constexpr std::string_view forge_files_host = "https://files.minecraftforge.net";
inline constexpr std::string_view forge_files = "https://files.minecraftforge.net/maven";
inline constexpr std::string_view neoforge_maven_host = "https://maven.neoforged.net";
inline constexpr std::string_view neoforge_maven = "https://maven.neoforged.net/releases";

// Sign-in and profiles.
inline constexpr std::string_view ms_login = "https://login.live.com";
inline constexpr std::string_view ms_identity = "https://login.microsoftonline.com";
inline constexpr std::string_view xbox_user_auth = "https://user.auth.xboxlive.com";
inline constexpr std::string_view xbox_xsts = "https://xsts.auth.xboxlive.com";
inline constexpr std::string_view mc_services = "https://api.minecraftservices.com";
inline constexpr std::string_view mojang_session = "https://sessionserver.mojang.com";
inline constexpr std::string_view mojang_api = "https://api.mojang.com";
inline constexpr std::string_view authlib_injector = "https://authlib-injector.yushi.moe";
// The Yggdrasil skin site the page offers as its preset server.
inline constexpr std::string_view skin_site = "https://littleskin.cn";
inline constexpr std::string_view skin_site_domain = "littleskin.cn";

// Content catalogues and their file CDNs; the community mod mirror re-publishes both
// catalogues and both CDNs and offers the translation service.
inline constexpr std::string_view mod_mirror = "https://mod.mcimirror.top";
inline constexpr std::string_view modrinth_api = "https://api.modrinth.com";
inline constexpr std::string_view modrinth_web = "https://modrinth.com";
inline constexpr std::string_view modrinth_cdn = "https://cdn.modrinth.com";
inline constexpr std::string_view curseforge_cdn = "https://edge.forgecdn.net";
inline constexpr std::string_view curseforge_cdn2 = "https://mediafilez.forgecdn.net";
// The catalogue APIs: CurseForge only through the mirror; Modrinth on the mirror first, then
// its own API. The mirror's translation service gives Chinese summaries.
inline constexpr std::string_view curseforge_api = "https://mod.mcimirror.top/curseforge/v1";
inline constexpr std::string_view modrinth_mirror_api = "https://mod.mcimirror.top/modrinth/v2";
inline constexpr std::string_view modrinth_official_api = "https://api.modrinth.com/v2";
inline constexpr std::string_view translate_curseforge = "https://mod.mcimirror.top/translate/curseforge";
inline constexpr std::string_view translate_modrinth = "https://mod.mcimirror.top/translate/modrinth";
// A Modrinth project's web page is this followed by its id.
inline constexpr std::string_view modrinth_project_page = "https://modrinth.com/project/";

// Code hosting (self-update).
inline constexpr std::string_view github_api = "https://api.github.com";
inline constexpr std::string_view github_web = "https://github.com";

// The origin of an address ("scheme://host[:port]", scheme and host in small letters, the
// scheme's default port dropped), or nothing when the address has no "scheme://host".
std::optional<std::string> origin_of(std::string_view url);

// Applies the QUARN_ENDPOINTS override to one address: when its origin is a key of the map,
// the origin is replaced by the key's base and the rest of the address is kept. Without the
// variable the address comes back unchanged. A variable that names a file that cannot be read
// or is not a JSON object of texts fails every request (nothing may slip through to the real
// service because of a typo).
Result<std::string> apply_override(std::string_view url);

}  // namespace quarn::endpoints
