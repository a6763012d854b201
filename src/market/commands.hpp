#pragma once
// Command bodies of the resource market.

#include <optional>
#include <string>

#include "catalog/search.hpp"
#include "game/mod_loader.hpp"
#include "market/detail.hpp"
#include "util/download_source.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::market {

using catalog::MarketSearchReq;

Result<catalog::MarketSearchRes> market_search(MarketSearchReq req);
Result<MarketDetail> market_detail(std::string platform, std::string id);
// `loader` is the instance's, none for the plain game (the page sends the label its instance
// list shows, "Fabric" or "Vanilla", and the empty text for a modpack).
Result<std::string> market_install(Job& job, FsText root, FsText instance_id, std::string platform,
                                   std::string project_id, std::string project_type, std::string game_version,
                                   std::optional<ModLoader> loader, DownloadSource source,
                                   std::optional<FsText> target_save);

}  // namespace quarn::market
