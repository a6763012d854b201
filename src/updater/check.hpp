#pragma once
// The update check: what the program knows of its source ("info") and what the source offers
// ("check"), from a repository's releases or from a manifest document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/form.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn::updater {

struct UpdaterInfo {
    std::string current_version;
    std::optional<std::string> portable_feed;  // the configuration file's feed
    bool has_portable_token = false;           // the configuration file gives a token
};
QUARN_RECORD(UpdaterInfo, current_version, portable_feed, has_portable_token)

struct ReleaseLogEntry {
    std::string version;
    std::string date;
    std::string title;
    std::vector<std::string> notes;
};
QUARN_RECORD(ReleaseLogEntry, version, date, title, notes)

// One release of the releases API.
ReleaseLogEntry release_to_log_entry(const json& release);

struct UpdateCheckResult {
    // The full answer, or one of the two short ones (no source at all; no usable release),
    // which carry only current_version, has_update false, latest_version and an empty history
    // (and "unconfigured": true for the first).
    enum class Form { full, unconfigured, no_release } form = Form::full;
    bool has_update = false;
    std::string latest_version;
    std::string date;
    std::string title;
    std::string announcement;
    bool mandatory = false;
    bool private_auth = false;  // a token went with the check
    std::vector<std::string> notes;
    std::string download_url;
    std::uint64_t file_size = 0;
    std::string sha256;  // published SHA-256 of the download, empty when none; the install checks it (and refuses without one)
    json history = json::array();
};
void to_json(json& j, const UpdateCheckResult& r);
// Every member that `to_json` can write, in its order; a result writes those of its form.
std::vector<std::string_view> quarn_written_keys(const UpdateCheckResult*);

// "info": the configuration file's feed and whether it holds a token.
Result<UpdaterInfo> updater_info();

// "check": the source from the arguments, the configuration file and the defaults; then the
// releases of a repository or the manifest.
Result<UpdateCheckResult> check_update(std::string feed, std::string token);

// The releases of "owner/repo" from the releases API. The token, when not empty, goes to the
// API only, over https, and never on a redirect.
Result<UpdateCheckResult> check_github_releases(const std::string& repo, const std::string& token,
                                                const UpdateForm& form);

// A manifest at an https address (plain http only to a loopback address) or in a local file.
// No token goes with it.
Result<UpdateCheckResult> check_manifest_feed(const std::string& feed, const UpdateForm& form);

}  // namespace quarn::updater
