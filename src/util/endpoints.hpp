#pragma once
// Where a request really goes. The environment variable QUARN_ENDPOINTS names a JSON file that
// maps origins to replacement bases (the tests point the game's hosts, game/endpoints.hpp, at
// loopback fakes); the HTTP layer applies it to every request it sends, after the
// download-source rewriting; nothing else reads it.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn::endpoints {

// The origin of an address ("scheme://host[:port]", scheme and host in small letters, the
// scheme's default port dropped), or nothing when the address has no "scheme://host".
std::optional<std::string> origin_of(std::string_view url);

// Applies the QUARN_ENDPOINTS override to one address: when its origin is a key of the map,
// the origin is replaced by the key's base and the rest of the address is kept. Without the
// variable the address comes back unchanged. A variable that names a file that cannot be read
// or is not a JSON object of texts fails every request (nothing may slip through to the real
// service because of a typo).
Result<std::string> apply_override(std::string_view url);

}  // namespace quarn::endpoints
