#pragma once
// The two content catalogues, CurseForge and Modrinth, as the program reaches them: the JSON
// getters of their APIs and the tables that turn the market's own words (project kinds,
// category slugs, loader names) into each catalogue's ids.
//
// CurseForge is reached only through the community mod mirror, which re-publishes its API (no
// key is ever sent). Modrinth is asked on the mirror first and on its own API second. The bases
// are in the endpoint table (game/endpoints.hpp), so QUARN_ENDPOINTS reaches them.
//
// A path, as the getters take it, is the rest of the address after the base: it begins with
// "/" and carries its query, each value already encoded with `enc` (ids and indexes too, so a
// value from outside can never change the address's path or add a parameter).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/documents.hpp"
#include "game/mod_loader.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

namespace quarn::catalog {

// Each getter asks for an answer of one kind (game/documents.hpp: a search page, a project, a
// project's versions or files), which caps its length and says what it must be. An answer that
// is longer, not JSON, or JSON of another shape (an error document such as {"code":503,…}) is a
// failure like no answer: it is never handed on as an empty result.

// One GET of the CurseForge API base + path through the shared proxied client; one attempt.
// Fails with "CurseForge 镜像不可用：{what failed}": no answer, a status from 400 to 599, or an
// answer that is not of its kind ("{host} 返回的内容不是文件列表").
Result<json> curseforge_get(std::string_view path, DocumentKind kind);

// GET of the Modrinth mirror base + path, then, when that fails in any way (no answer, a status
// from 400 to 599, an answer that is not of its kind), of the official Modrinth API base + path.
// When both fail: "Modrinth 不可用：{the official address's failure}".
Result<json> modrinth_get(std::string_view path, DocumentKind kind);

// Percent-encoding of one value put into an address: A-Z a-z 0-9 - . _ ~ stay, every other
// byte of its UTF-8 text becomes "%XX" (upper-case hex).
std::string enc(std::string_view value);

// A compact JSON array of one text, encoded: ["1.20.1"] as %5B%221.20.1%22%5D.
std::string enc_json_list(std::string_view value);

// CurseForge's class id of a project kind ("modpack" 4471, "resourcepack" 12, "shader" 6552,
// "world" 17, "datapack" 6945, anything else 6: mods). Exact comparison.
int curseforge_class_id(std::string_view project_type);

// CurseForge's category id of one of the market's twelve category slugs; exact comparison.
std::optional<int> curseforge_category_id(std::string_view category);

// CurseForge's mod loader type of a loader: Forge 1, Fabric 4, Quilt 5, NeoForge 6.
int curseforge_loader_type(ModLoader loader);
// The same of a loader named by outside text (`instance_loader`: any letter case, nothing
// trimmed); none for the plain game ("vanilla", the empty text) and for a name it does not know.
std::optional<int> curseforge_loader_type(std::string_view loader);

// The slug itself when it is one of the twelve category slugs (Modrinth uses the same words).
std::optional<std::string> modrinth_category(std::string_view category);

// The web page of a Modrinth project.
std::string modrinth_project_page(std::string_view id);

}  // namespace quarn::catalog
