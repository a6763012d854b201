// Fuzz target: the bytes a server sends back to the status request, read the way the ping reads
// them from its socket (the VarInt framing, the announced length, the JSON status document),
// then written out as the page receives the answer. A document that is read is written and
// read again to the same value; an address typed by the user is split as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/ping.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn;
    using namespace quarn::server;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    (void)parse_server_address(bytes);
    // A small limit refuses most announced lengths before any text is read.
    (void)parse_status_reply(bytes, 64);

    auto doc = parse_status_reply(bytes);
    if (!doc) return 0;
    const std::string text = doc->dump();
    std::string payload;
    write_varint(payload, static_cast<std::uint32_t>(text.size()));
    payload += text;
    auto again = parse_status_reply(encode_packet(0, payload));
    if (!again || *again != *doc) std::abort();

    if (doc->is_object()) (*doc)["latency"] = std::uint64_t{12};
    (void)doc->dump();
    return 0;
}
