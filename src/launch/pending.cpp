// Bodies that are not built yet answer honestly that they are missing.
#include "launch/commands.hpp"
#include "launch/runtime.hpp"
#include "util/pending.hpp"

namespace quarn::launch {

// Runtime downloads are not built yet: Mojang offers nothing here until they are.
Result<std::string> download_java_runtime(App&, const std::filesystem::path&, std::string_view component,
                                          std::string_view) {
    return fail("Mojang 未提供 " + std::string(component) + " 运行时");
}

}  // namespace quarn::launch
