#pragma once
// Free-form JSON that the program writes (request bodies, version documents, its own pack
// manifest) lists each object's members in ascending order of their names; records keep the
// order of their field lists instead.

#include "util/json.hpp"

namespace quarn {

// A copy of the value with the members of every object in ascending order of their keys.
json with_sorted_members(const json& value);

}  // namespace quarn
