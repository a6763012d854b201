#pragma once
// A project's detail: what a search hit does not carry (screenshots, game versions, web page).

#include <string>
#include <string_view>
#include <vector>

#include "util/record.hpp"

namespace quarn::market {

struct GalleryImage {
    std::string url;
    std::string title;  // empty when the catalogue gives none
};
QUARN_RECORD(GalleryImage, url, title)

// CurseForge's gallery is a list of `GalleryImage` and its versions a list of texts; Modrinth's
// are its own values as received (its gallery images carry "url", "title" and more), null when
// the project has none.
struct MarketDetail {
    json gallery = json::array();        // in the catalogue's order
    json game_versions = json::array();  // CurseForge: each once, in the catalogue's order
    std::string website;                 // empty when the catalogue gives none
};
QUARN_RECORD(MarketDetail, gallery, game_versions, website)

// From a CurseForge project reply ({"data": project}): its screenshots with a text "url", the
// game versions of its latest file indexes, its "links" -> "websiteUrl". Anything missing reads
// as empty.
MarketDetail curseforge_detail(const json& reply);
// From a Modrinth project reply: its "gallery" and "game_versions" as received (null when
// absent), and the project page of the id that was asked for.
MarketDetail modrinth_detail(const json& reply, std::string_view id);

}  // namespace quarn::market
