#pragma once
// Mojang's Java runtimes: which one a major version needs, its download, and the find-or-download
// step used by everything that has to run Java.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/app.hpp"
#include "util/error.hpp"

namespace quarn::launch {

// 21 and up: java-runtime-delta; 17 to 20: java-runtime-gamma; 16: java-runtime-alpha; else jre-legacy.
std::string component_for_major(std::uint32_t major);

// Downloads a runtime component into <root>/runtime/<component> and answers its Java program.
Result<std::string> download_java_runtime(App& app, const std::filesystem::path& root, std::string_view component,
                                          std::string_view source);

// An installed runtime of the required major (or the nearest newer one), else a downloaded one.
Result<std::string> ensure_java(App& app, const std::filesystem::path& root, std::uint32_t major,
                                std::string_view source);

}  // namespace quarn::launch
