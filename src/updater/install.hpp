#pragma once
// The install: the new version is fetched (or copied from a local file) into a staging file
// beside the program's own file, checked, renamed over it, and the program restarts.
//
// Only an https address is fetched (plain http only from a loopback address). The token goes
// only to an asset address of the releases API, over https, and never on a redirect. A file
// that fails any check, or a transfer that fails part way, never reaches the program's file:
// the staging file is removed and the program stays as it was.

#include <cstdint>
#include <filesystem>
#include <string>

#include "updater/form.hpp"
#include "util/app.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::updater {

// The "update-progress" event's payload. Stages, in order: "connecting" (once, before any
// request), "downloading" (after a chunk, whenever the whole percentage changes; never for a
// local file), "applying" (once, after the checks, with downloaded = total = the file's size
// and percent 100). Without a declared length, total is 0 and percent 50.
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint32_t percent = 0;
    std::string stage;
};
QUARN_RECORD(UpdateProgress, downloaded, total, percent, stage)

struct InstallAnswer {
    bool ok = true;
    bool restarting = true;
};
QUARN_RECORD(InstallAnswer, ok, restarting)

// "install": `download_url` as the check reported it; `token` resolved like the check's
// (argument, else configuration file); `sha256` as the check reported it. The new program runs
// only once its SHA-256 matched: an update whose source published none is refused before
// anything is fetched. Replaces the program's own file and asks for a restart 350 ms after the
// answer.
Result<InstallAnswer> install_update(App& app, std::string download_url, std::string token, std::string sha256);

// The same with the file to replace and the system's form given.
Result<InstallAnswer> install_update_into(App& app, const std::string& download_url, const std::string& token,
                                          const std::string& sha256, const std::filesystem::path& target,
                                          const UpdateForm& form);

// Removes what updates killed part way left beside the program's own file: their staging files
// ("quarn.<12 hex digits>.part"), each only once no living update holds it. Failures are
// ignored. Called at start, so a killed update does not leave tens of megabytes there until
// the next one.
void sweep_update_leftovers();

}  // namespace quarn::updater
