#pragma once
// A catalogue search as the page asks for it.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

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

    static Result<MarketSearchReq> from_json(const json& j);
};

}  // namespace quarn::market
