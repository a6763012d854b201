#pragma once
// Where updates come from: the update configuration file next to the program, the choice
// between the page's values and the file's, and the texts that every check reads (versions,
// release notes, repository names).

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quarn::updater {

// The program's own version (the project version of the build); every comparison and report
// uses exactly this text.
extern const std::string_view current_version;

// The repository ("owner/repo") checked when neither the page nor the configuration file
// names a source. Empty unless the build sets QUARN_UPDATE_REPO; there is no built-in token.
std::string_view default_repo();

// What the configuration file gives; each value is trimmed and never empty.
struct UpdateConfig {
    std::optional<std::string> feed;
    std::optional<std::string> token;
};

// The two names looked up, in this order.
inline constexpr std::string_view config_names[] = {"quarn-update.json", "update-config.json"};

// Reads "quarn-update.json", else "update-config.json", in `folder`. A file that is missing,
// unreadable, not JSON or gives neither value is passed over; never fails. The feed comes
// from "feed", else "update_url"; the token from "token", else "github_token"; the second key
// counts only when the first is missing or not a string.
UpdateConfig read_update_config(const std::filesystem::path& folder);
// The same, next to the program's own file; nothing when that cannot be found.
UpdateConfig read_update_config();

struct UpdateSource {
    std::string feed;
    std::string token;
};

// Each value separately: the argument trimmed when not empty, else the file's, else the
// built-in default (the default repository for the feed, nothing for the token).
UpdateSource resolve_update_source(std::string_view feed, std::string_view token, const UpdateConfig& config);

// "owner/repo" when the feed names a repository ("owner/repo", or the repository's web
// address with anything after it), nothing when it is a manifest (an address with "://", an
// existing file or folder, anything else).
std::optional<std::string> parse_repo(std::string_view feed);

// Trimmed, without leading "v" or "V".
std::string normalize_version(std::string_view text);

// Compares the runs of digits of both versions as numbers, a missing one counting as 0; a run
// too long for 64 bits is left out.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Release notes, one line each: trimmed, without empty lines, "#" headings and leading
// "-", "*" or "•" bullets; the first `max_notes` of them.
std::vector<std::string> split_notes(std::string_view text, std::size_t max_notes = SIZE_MAX);

// The releases the update centre shows at most: a list in a document from an update source
// keeps its first ones (a longer releases answer or history is read, not kept).
inline constexpr std::size_t kMaxReleases = 100;

// Parses a document that came from an update source (configuration, manifest, releases), each
// list cut to its first `kMaxReleases` elements.
Result<json> parse_document(std::string_view text);

// Lenient reading of outside documents (with `text_member_or` and `size_member`,
// util/json.hpp): a member that is missing or of another type is false.
bool bool_member(const json& object, std::string_view key);

}  // namespace quarn::updater
