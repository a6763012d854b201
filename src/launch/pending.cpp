// Bodies that are not built yet answer honestly that they are missing.
#include "launch/commands.hpp"
#include "util/pending.hpp"

namespace quarn::launch {

Result<auth::Account> launch_game(App&, LaunchOpts) { return not_implemented("launch_game"); }

}  // namespace quarn::launch
