/*
 * Turns a catalogue's project reply into a MarketDetail: market_detail fetches the project from
 * CurseForge or Modrinth and passes the reply to the matching reader, which copes with missing or
 * mistyped members by leaving fields empty.
 */
#include <algorithm>

#include "catalog/access.hpp"
#include "market/commands.hpp"
#include "market/detail.hpp"

namespace quarn::market {

namespace {

// Returns null for a non-object or a missing key, so lookups can be chained without checking types
// first.
const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

std::string text_or_empty(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

}  // namespace

MarketDetail curseforge_detail(const json& reply) {
    MarketDetail d;
    const json* data = member(reply, "data");
    if (!data) return d;
    // A screenshot is kept only when its url is text; a missing title becomes empty.
    if (const json* shots = member(*data, "screenshots"); shots && shots->is_array())
        for (const auto& s : *shots)
            if (const json* url = member(s, "url"); url && url->is_string())
                d.gallery.push_back(json(GalleryImage{url->get<std::string>(), text_or_empty(member(s, "title"))}));
    if (const json* indexes = member(*data, "latestFilesIndexes"); indexes && indexes->is_array())
        for (const auto& i : *indexes)
            if (const json* v = member(i, "gameVersion"); v && v->is_string()) {
                // Linear search keeps the first occurrence, so versions "1.20.1", "1.20.1", "1.19"
                // give ["1.20.1", "1.19"].
                if (std::find(d.game_versions.begin(), d.game_versions.end(), *v) == d.game_versions.end())
                    d.game_versions.push_back(*v);
            }
    if (const json* links = member(*data, "links")) d.website = text_or_empty(member(*links, "websiteUrl"));
    return d;
}

MarketDetail modrinth_detail(const json& reply, std::string_view id) {
    MarketDetail d;
    const json* gallery = member(reply, "gallery");
    // Copied unchecked; a missing member becomes null rather than the empty array the struct
    // starts with.
    d.gallery = gallery ? *gallery : json(nullptr);
    const json* versions = member(reply, "game_versions");
    d.game_versions = versions ? *versions : json(nullptr);
    d.website = catalog::modrinth_project_page(id);
    return d;
}

Result<MarketDetail> market_detail(std::string platform, std::string id) {
    // Only "curseforge" selects CurseForge; any other platform text is asked of Modrinth.
    if (platform == "curseforge") return curseforge_detail(QUARN_TRY(catalog::curseforge_get("/mods/" + catalog::enc(id), DocumentKind::curseforge_project)));
    return modrinth_detail(QUARN_TRY(catalog::modrinth_get("/project/" + catalog::enc(id), DocumentKind::modrinth_project)), id);
}

Result<catalog::MarketSearchRes> market_search(MarketSearchReq req) { return catalog::market_search(req); }

}  // namespace quarn::market
