#pragma once
// Mojang's Java runtimes: which one a major version needs, its download, and the find-or-download
// step used by everything that has to run Java.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/java_places.hpp"
#include "platform/os.hpp"
#include "util/jobs.hpp"
#include "util/error.hpp"

namespace quarn::launch {

// 21 and up: java-runtime-delta; 17 to 20: java-runtime-gamma; 16: java-runtime-alpha; else jre-legacy.
std::string component_for_major(std::uint32_t major);

// The key of Mojang's runtime index for a platform: "windows-x64", "windows-arm64", "windows-x86",
// "mac-os", "mac-os-arm64", "linux" (x86-64) and "linux-i386". Any other Linux processor gets a
// key of its own ("linux-arm64", ...), which the index does not list, rather than runtimes built
// for another processor.
std::string runtime_platform(const platform::OsInfo& os);

// Downloads a runtime component into <root>/runtime/<component> and answers its Java program.
// Every file is checked by SHA-1 and size, files the manifest marks executable become
// executable, and links are made only where they stay inside the runtime folder. The result is
// run once: a runtime that does not start, or (when `required_major` is not 0) reports an older
// major version, is an error. Downloads of one component are done one after another, through the
// job's download source.
Result<std::string> download_java_runtime(Job& job, const std::filesystem::path& root, std::string_view component,
                                          std::uint32_t required_major = 0);

// An installed runtime of the required major (or the nearest newer one), else a downloaded one.
Result<std::string> ensure_java(Job& job, const std::filesystem::path& root, std::uint32_t major);
// The same, looking for installed runtimes in `places` (and the root's "runtime" folder) only.
Result<std::string> ensure_java(Job& job, const std::filesystem::path& root, std::uint32_t major,
                                const platform::JavaPlaces& places);

}  // namespace quarn::launch
