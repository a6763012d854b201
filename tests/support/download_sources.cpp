// The tests fetch as the program does: every address over the download sources' mirrors (the
// program hands the rule in at start-up, lib::connect_modules).
#include "game/sources.hpp"
#include "util/candidates.hpp"

namespace {

[[maybe_unused]] const bool kMirrorsConnected = (quarn::set_candidate_rule(&quarn::mirror_candidates), true);

}  // namespace
