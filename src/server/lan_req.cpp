#include "server/lan_req.hpp"

namespace quarn::server {

// Reads the three members field by field from a JSON object and returns the reader's error when
// finish reports one.
Result<LanReq> LanReq::from_json(const json& j) {
    LanReq q;
    ObjectReader r(j, "LanReq");
    r.field("action", q.action).field("motd", q.motd).field("port", q.port);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return q;
}

}  // namespace quarn::server
