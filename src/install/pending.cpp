// Bodies that are not built yet answer honestly that they are missing.
#include "install/commands.hpp"
#include "util/pending.hpp"

namespace quarn::install {

Result<json> loader_versions(std::string, std::string, std::string) { return not_implemented("loader_versions"); }
Result<void> install_loader(App&, std::string, std::string, std::string, std::string, std::string, std::string) {
    return not_implemented("install_loader");
}

}  // namespace quarn::install
