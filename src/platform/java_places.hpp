#pragma once
// Where Java runtimes are installed on this machine, and what their program is called.

#include <filesystem>
#include <optional>
#include <vector>

namespace quarn::platform {

struct JavaPlaces {
    // The program inside a runtime folder: "bin/java" here ("bin/java.exe" on Windows); its
    // file name is what a PATH entry is searched for.
    std::filesystem::path exe = "bin/java";
    std::optional<std::filesystem::path> java_home;   // $JAVA_HOME
    std::vector<std::filesystem::path> vendor_dirs;   // folders whose sub-folders are runtimes
    std::vector<std::filesystem::path> runtime_dirs;  // Mojang launcher runtime folders
    std::vector<std::filesystem::path> path_dirs;     // the entries of $PATH
    bool case_insensitive_paths = false;              // two spellings of one path name one file
};

// The places of this machine, read from the environment and the usual install folders.
JavaPlaces java_places();

}  // namespace quarn::platform
