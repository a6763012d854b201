#pragma once
// Finding the Java runtimes installed on this machine, asking each for its version, and
// choosing one for the major version a game needs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/java_places.hpp"
#include "platform/process.hpp"
#include "util/record.hpp"

namespace quarn::launch {

struct JavaInfo {
    std::string path;     // the program as it was found (not canonicalised)
    std::string version;  // the text between the quotes of its version line
    std::uint32_t major = 0;
};
QUARN_RECORD(JavaInfo, path, version, major)

struct JavaVersion {
    std::string version;
    std::uint32_t major = 0;
};

// A probe is stopped with everything it started once it has waited on nothing for 10 s or spun
// for a minute of processor time; how long it takes by the clock does not matter, since a
// runtime can take many seconds to start on a busy machine.
inline constexpr platform::WorkLimit kJavaProbeLimit{std::chrono::seconds(10), std::chrono::seconds(60)};

// Reads the output of "java -version" (standard error, then standard output): the first line
// that contains "version", the text between its first two double quotes, and the major version
// ("1.8.0_392" gives 8, "17.0.9" gives 17, "9-ea" gives 9).
std::optional<JavaVersion> parse_java_version(std::string_view output);

// Runs the program once with "-version". Nothing when it cannot be started, is stopped by
// `limit` or prints no readable version.
std::optional<JavaVersion> probe_java(const std::filesystem::path& program,
                                      platform::WorkLimit limit = kJavaProbeLimit);

// Append possible programs found in a folder. A runtime folder holds runtimes directly or in
// Mojang's layout <component>/<platform>/<component>; a vendor folder holds runtimes directly.
void scan_runtime_dir(std::vector<std::filesystem::path>& candidates, const std::filesystem::path& folder,
                      const std::filesystem::path& exe);
void scan_vendor_dir(std::vector<std::filesystem::path>& candidates, const std::filesystem::path& folder,
                     const std::filesystem::path& exe);

// Every place to look, in order: the root's "runtime" folder, $JAVA_HOME, the vendor folders,
// the Mojang launcher's runtimes, then $PATH.
std::vector<std::filesystem::path> java_candidates(const std::optional<std::filesystem::path>& root,
                                                   const platform::JavaPlaces& places);

// The usable runtimes, highest major first (equal majors in the order found). A file reached
// twice is probed once; two runtimes reporting the same version are listed once. Probes run in
// parallel, each within `limit`. Never fails.
std::vector<JavaInfo> scan_java_installs(const std::optional<std::filesystem::path>& root,
                                         const platform::JavaPlaces& places,
                                         platform::WorkLimit limit = kJavaProbeLimit);
// The same with the places of this machine.
std::vector<JavaInfo> scan_java_installs(const std::optional<std::filesystem::path>& root);

// The first runtime of exactly `major`, else the lowest newer one (the first of equals); never
// an older one.
std::optional<std::string> pick_java(const std::vector<JavaInfo>& list, std::uint32_t major);

// A "java.exe" with a "javaw.exe" beside it becomes that windowless twin; any other path is kept.
std::string prefer_javaw(const std::string& path);

}  // namespace quarn::launch
