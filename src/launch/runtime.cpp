/*
 * Maps a Java major version to Mojang's runtime component and finds or downloads a runtime for it.
 * ensure_java scans the given places first and downloads only when no installed runtime has that
 * major or a newer one.
 */
#include "launch/runtime.hpp"

#include "launch/java.hpp"
#include "util/jobs.hpp"

namespace quarn::launch {

std::string component_for_major(std::uint32_t major) {
    if (major >= 21) return "java-runtime-delta";
    if (major >= 17) return "java-runtime-gamma";
    // Only 16 maps to alpha; 9 through 15 fall to jre-legacy.
    if (major == 16) return "java-runtime-alpha";
    return "jre-legacy";
}

Result<std::string> ensure_java(Job& job, const std::filesystem::path& root, std::uint32_t major) {
    return ensure_java(job, root, major, platform::java_places());
}

Result<std::string> ensure_java(Job& job, const std::filesystem::path& root, std::uint32_t major,
                                const platform::JavaPlaces& places) {
    if (auto found = pick_java(scan_java_installs(root, places), major)) return *found;
    job.log(Level::warn, "本机未找到 Java " + std::to_string(major) + "+，正在自动下载 Mojang 官方 JRE…");
    return download_java_runtime(job, root, component_for_major(major), major);
}

}  // namespace quarn::launch
