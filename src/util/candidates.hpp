#pragma once
// The addresses that one fetch tries, in order (downloads and documents, util/download.hpp and
// util/request.hpp). Which hosts have mirrors, and under which download source, is the game
// module's knowledge (game/sources.hpp); `lib::connect_modules` hands its rule in at start-up.
// Without a rule an address is tried alone.

#include <string>
#include <string_view>
#include <vector>

#include "util/download_source.hpp"

namespace quarn {

// The ordered addresses to try for `url` under the download source `source`: never an empty
// text, never one twice.
using CandidateRule = std::vector<std::string> (*)(std::string_view url, DownloadSource source);

// Sets the rule every later fetch follows (may be called again; the last rule holds).
void set_candidate_rule(CandidateRule rule);

// The addresses the rule gives for `url`; without a rule `url` alone (nothing for an empty text).
std::vector<std::string> candidate_urls(std::string_view url, DownloadSource source);

}  // namespace quarn
