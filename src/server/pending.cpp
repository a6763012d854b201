// Bodies that are not built yet answer honestly that they are missing.
#include "server/commands.hpp"
#include "util/pending.hpp"

namespace quarn::server {

Result<json> ping_server(std::string) { return not_implemented("ping_server"); }
Result<json> lan_ctl(LanReq) { return not_implemented("lan_ctl"); }

}  // namespace quarn::server
