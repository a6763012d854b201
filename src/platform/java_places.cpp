#include "platform/java_places.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/folders.hpp"

namespace quarn::platform {

namespace fs = std::filesystem;

JavaPlaces java_places() {
    JavaPlaces p;
    if (const char* home = std::getenv("JAVA_HOME"); home && *home) p.java_home = fs::path(home);
    // Distribution packages, vendor archives unpacked by hand, and the per-user JDK folders of
    // common tools.
    for (const char* dir : {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", "/opt/jdk"})
        p.vendor_dirs.emplace_back(dir);
    if (auto home = home_dir()) {
        p.vendor_dirs.push_back(*home / ".jdks");
        p.vendor_dirs.push_back(*home / ".sdkman/candidates/java");
        p.runtime_dirs.push_back(*home / ".minecraft/runtime");
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            // An empty entry would mean the current folder; it is not searched.
            if (!entry.empty()) p.path_dirs.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return p;
}

}  // namespace quarn::platform
