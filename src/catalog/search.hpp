#pragma once
// Catalogue search: one page of CurseForge, of Modrinth, or of both interleaved, as cards for
// the market page, with Chinese summaries where the translation service has them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/record.hpp"

namespace quarn::catalog {

// A catalogue search as the page asks for it.
struct MarketSearchReq {
    std::string platform;      // "all", "curseforge" or "modrinth"
    std::string query;
    std::string project_type;  // "mod", "world", "modpack", "resourcepack", "shader", "datapack"
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> category;
    std::string sort;          // "downloads", "relevance", "updated", "follows"
    std::uint32_t offset = 0;
};
QUARN_RECORD(MarketSearchReq, platform, query, project_type, game_version, loader, category, sort, offset)

// One project as a card.
struct MarketItem {
    std::string uid;       // "cf:{id}" or "mr:{id}"
    std::string platform;  // "curseforge" or "modrinth"
    std::string id;
    std::string title;
    std::string author;
    std::string summary;
    std::optional<std::string> cn_summary;
    std::uint64_t downloads = 0;
    std::optional<std::string> icon_url;
    std::vector<std::string> categories;
    std::string project_type;
    std::string updated;  // the catalogue's timestamp text, as received
};
QUARN_RECORD(MarketItem, uid, platform, id, title, author, summary, cn_summary, downloads, icon_url, categories,
             project_type, updated)

struct MarketSearchRes {
    std::vector<MarketItem> hits;
    std::uint64_t total_hits = 0;
    // Set when a search of both catalogues got an answer from only one of them: says which
    // one failed and why, so the page never passes a half list off as the whole.
    std::optional<std::string> notice;
};
QUARN_RECORD(MarketSearchRes, hits, total_hits, notice)

// The search's filters after normalising: none for an absent or empty game version, an absent,
// empty or "vanilla" loader, an absent, empty or "all" category.
struct SearchFilters {
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> category;
};

// One catalogue's page of hits for the query (already translated and trimmed), starting at
// `offset`, at most min(page_size, 50).
Result<MarketSearchRes> search_curseforge(std::string_view query, std::string_view project_type,
                                          const SearchFilters& filters, std::string_view sort, std::uint32_t offset,
                                          std::uint32_t page_size);
Result<MarketSearchRes> search_modrinth(std::string_view query, std::string_view project_type,
                                        const SearchFilters& filters, std::string_view sort, std::uint32_t offset,
                                        std::uint32_t page_size);

// Cards from hits; none for a hit without its id (a non-negative integer "id", a text
// "project_id").
std::optional<MarketItem> curseforge_hit_to_item(const json& hit, const std::map<std::uint64_t, std::string>& cn,
                                                  std::string_view project_type);
std::optional<MarketItem> modrinth_hit_to_item(const json& hit, const std::map<std::string, std::string>& cn,
                                               std::string_view project_type);

// Two pages interleaved (CurseForge's first, then Modrinth's first, …), each title kept once
// (by `title_key`), totals added.
MarketSearchRes merge_results(const MarketSearchRes& curseforge, const MarketSearchRes& modrinth);

// The page's search: "world" always and "curseforge" search CurseForge alone, "modrinth"
// Modrinth alone (36 hits each), anything else both at once (20 each from offset / 2). In the
// combined search a catalogue that fails leaves its half out and says so in `notice`; both
// failing is an error that names both failures.
Result<MarketSearchRes> market_search(const MarketSearchReq& req);

}  // namespace quarn::catalog
