// Bodies that are not built yet answer honestly that they are missing.
#include "market/commands.hpp"
#include "util/pending.hpp"

namespace quarn::market {

Result<json> market_search(MarketSearchReq) { return not_implemented("market_search"); }
Result<json> market_detail(std::string, std::string) { return not_implemented("market_detail"); }
Result<std::string> market_install(Job&, FsText, FsText, std::string, std::string, std::string, std::string,
                                   std::string, std::string, std::optional<FsText>) {
    return not_implemented("market_install");
}

}  // namespace quarn::market
