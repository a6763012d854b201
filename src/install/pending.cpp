// Bodies that are not built yet answer honestly that they are missing.
#include "install/commands.hpp"
#include "util/pending.hpp"

namespace quarn::install {

Result<json> get_manifest(std::string) { return not_implemented("get_manifest"); }
Result<void> install_version(App&, std::string, std::string, std::string, std::optional<std::string>, std::string) {
    return not_implemented("install_version");
}
Result<std::vector<Instance>> list_instances(std::string, std::optional<std::string>) {
    return not_implemented("list_instances");
}
Result<void> install_loader(App&, std::string, std::string, std::string, std::string, std::string, std::string) {
    return not_implemented("install_loader");
}

}  // namespace quarn::install
