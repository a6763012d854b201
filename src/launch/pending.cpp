// Bodies that are not built yet answer honestly that they are missing.
#include "launch/commands.hpp"
#include "util/pending.hpp"

namespace quarn::launch {

Result<json> detect_java(std::optional<std::string>) { return not_implemented("detect_java"); }
Result<auth::Account> launch_game(App&, LaunchOpts) { return not_implemented("launch_game"); }
Result<void> kill_game() { return not_implemented("kill_game"); }

}  // namespace quarn::launch
