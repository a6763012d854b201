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

struct MarketDetail {
    std::vector<GalleryImage> gallery;       // in the catalogue's order
    std::vector<std::string> game_versions;  // each once, in the catalogue's order
    std::string website;                     // empty when the catalogue gives none
};
QUARN_RECORD(MarketDetail, gallery, game_versions, website)

// From a CurseForge project reply ({"data": project}): its screenshots with a text "url", the
// game versions of its latest file indexes, its "links" -> "websiteUrl". Anything missing reads
// as empty.
MarketDetail curseforge_detail(const json& reply);
// From a Modrinth project reply: its gallery images with a text "url", its game versions, and
// the project page of the id that was asked for.
MarketDetail modrinth_detail(const json& reply, std::string_view id);

}  // namespace quarn::market
