// The tests fetch as the program does: every address over the download sources' mirrors, what is
// learnt of the mirrors kept for each of their services, the mirrors and the skin site without the
// proxy (the program hands the rules in at start-up, lib::connect_modules).
#include "game/sources.hpp"
#include "util/candidates.hpp"
#include "util/line.hpp"
#include "util/proxy.hpp"

namespace {

[[maybe_unused]] const bool kMirrorsConnected = (quarn::set_candidate_rule(&quarn::mirror_candidates),
                                                  quarn::http::set_service_rule(&quarn::mirror_service),
                                                  quarn::proxy::set_direct_rule(&quarn::is_direct_mirror_host), true);

}  // namespace
