/*
 * Reads a search request from the page's JSON object, field by field, through ObjectReader.
 */
#include "market/search_req.hpp"

namespace quarn::market {

Result<MarketSearchReq> MarketSearchReq::from_json(const json& j) {
    MarketSearchReq q;
    ObjectReader r(j, "MarketSearchReq");
    r.field("platform", q.platform)
        .field("query", q.query)
        .field("project_type", q.project_type)
        .field("game_version", q.game_version)
        .field("loader", q.loader)
        .field("category", q.category)
        .field("sort", q.sort)
        .field("offset", q.offset);
    // A reading failure replaces the request with the reader's error.
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return q;
}

}  // namespace quarn::market
