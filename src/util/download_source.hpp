#pragma once
// The download source: which addresses a fetch tries first. The page's setting sends it as a
// text, read once where a command decodes its arguments; below that it is this type, carried by
// the job (util/jobs.hpp). Which hosts the mirror serves is the game module's knowledge
// (game/sources.hpp); util only carries the choice.

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace quarn {

enum class DownloadSource {
    official,  // the services' own addresses
    bmclapi,   // the public download mirror first, then the services' own addresses
};

// Only the exact text "bmclapi" chooses the mirror; any other text, the empty one included, is
// the official source.
constexpr DownloadSource download_source(std::string_view text) {
    return text == "bmclapi" ? DownloadSource::bmclapi : DownloadSource::official;
}

// The page's text of a source: "official" or "bmclapi".
constexpr std::string_view source_text(DownloadSource source) {
    return source == DownloadSource::bmclapi ? "bmclapi" : "official";
}

// Read from a JSON text as `download_source` reads it (a value of another type is a fault),
// written as its text.
template <>
struct JsonRead<DownloadSource> {
    static Result<DownloadSource> read(const json& v) {
        if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
        return download_source(v.get_ref<const std::string&>());
    }
};

inline void to_json(json& j, DownloadSource source) { j = std::string(source_text(source)); }

}  // namespace quarn
