#pragma once
// A catalogue search as the page asks for it.

#include <cstdint>
#include <optional>
#include <string>

#include "util/record.hpp"

namespace quarn::market {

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

}  // namespace quarn::market
