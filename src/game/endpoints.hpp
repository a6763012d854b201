#pragma once
// Every remote base address the program uses, in one place.
//
// Bases are origins (scheme and host, no trailing "/") or an origin with a fixed path prefix.
// Callers append their own paths. The HTTP layer may send a request elsewhere: the override
// named by QUARN_ENDPOINTS (util/endpoints.hpp) maps these origins to loopback fakes in tests.

#include <string_view>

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
// Skin images that Mojang's session service points to (plain http, as it names them).
inline constexpr std::string_view mojang_textures = "http://textures.minecraft.net";
// authlib-injector's release metadata and agent: the project's artifact site and its copy on
// the public download mirror.
inline constexpr std::string_view authlib_injector = "https://authlib-injector.yushi.moe";
inline constexpr std::string_view authlib_injector_mirror = "https://bmclapi2.bangbang93.com/mirrors/authlib-injector";
// The Yggdrasil skin site the page offers as its preset server, and its API root.
inline constexpr std::string_view skin_site = "https://littleskin.cn";
inline constexpr std::string_view skin_site_domain = "littleskin.cn";
inline constexpr std::string_view skin_site_api = "https://littleskin.cn/api/yggdrasil";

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

// Code hosting (self-update; with the other two, hosts a Modrinth pack may name for its files).
inline constexpr std::string_view github_api = "https://api.github.com";
inline constexpr std::string_view github_web = "https://github.com";
inline constexpr std::string_view github_raw = "https://raw.githubusercontent.com";
inline constexpr std::string_view gitlab_web = "https://gitlab.com";

}  // namespace quarn::endpoints
