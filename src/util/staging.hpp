#pragma once
// A folder filled out of sight and then moved into place under a name nobody else holds: the
// folder is made hidden (".quarn-staging-<12 hex digits>") beside its final place, filled, and
// renamed without replacing anything, so two writers that want the same name end under two
// names, and a writer that is killed leaves only a hidden folder that the next writer of the
// same folder sweeps. The staging folder is locked (flock) while its writer lives, so a sweep
// can tell it from one left behind.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quarn {

// True for a name that a staging folder has (listings leave such folders out).
bool is_staging_name(std::string_view name);

class StagingFolder {
public:
    // Creates `parent` (with its parents) and a fresh locked staging folder in it.
    static Result<StagingFolder> create(const std::filesystem::path& parent);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    ~StagingFolder();  // removes the folder and what it holds unless it was placed

    const std::filesystem::path& path() const { return path_; }

    // Moves the folder to parent/candidate(0), else parent/candidate(1), … (the first that is
    // free; nothing is ever replaced) and answers the name it took.
    Result<std::string> place(const std::function<std::string(int)>& candidate);

    // Moves the folder to parent/name unless something is there: false then, and the folder
    // stays where it is.
    Result<bool> place_as(std::string_view name);

private:
    StagingFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// Removes the staging folders in `parent` whose writers are gone (killed). Failures are ignored.
void sweep_stale_staging(const std::filesystem::path& parent);

}  // namespace quarn
