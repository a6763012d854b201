// Bodies that are not built yet answer honestly that they are missing.
#include "server/commands.hpp"
#include "util/pending.hpp"

namespace quarn::server {

Result<json> ping_server(std::string) { return not_implemented("ping_server"); }
Result<json> start_broadcast(LanReq) { return not_implemented("lan_ctl"); }
Result<json> stop_broadcast(LanReq) { return not_implemented("lan_ctl"); }
Result<json> list_rooms(LanReq) { return not_implemented("lan_ctl"); }

}  // namespace quarn::server
