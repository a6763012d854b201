#pragma once
// Library rules, natives and Maven paths: from a resolved version document to the concrete
// files this machine needs under the root's "libraries" folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"
#include "util/json.hpp"

namespace quarn::meta {

// One file a library contributes on this machine.
struct ResolvedLibrary {
    std::filesystem::path path;       // under the libraries folder
    std::optional<std::string> url;   // none: the document gives no address, so it is never fetched
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    bool classpath = false;           // a library's own file, for the Java class path
    bool native = false;              // an archive of native libraries to unpack
    std::string name;                 // the library's coordinate, as the document names it
};

// Whether a library or argument with these "rules" applies: the last matching rule decides,
// no matching rule forbids, no rule list at all allows. A rule that needs any feature never
// matches (no feature is claimed).
bool rule_allows(const json& rules, const platform::OsInfo& os);

// Whether a natives classifier suits the processor ("-arm64" and "-x86" suffixes).
bool arch_allows(std::string_view classifier, const platform::OsInfo& os);

// group:artifact:version[:classifier][@ext] -> group/path/artifact/version/artifact-version[-classifier].ext
std::optional<std::string> maven_path(std::string_view coordinate);

// Where a library without download records is fetched: its own "url" repository, else
// `default_repo`, with exactly one "/" before the path.
std::string library_url(const json& library, std::string_view path, std::string_view default_repo);

// The files of the document's libraries, in order (own file, then native archive), without
// de-duplication; libraries that do not apply or cannot be placed are left out. A library
// path that would leave the libraries folder fails the whole list.
Result<std::vector<ResolvedLibrary>> resolve_libraries(const json& doc, const std::filesystem::path& libraries_dir,
                                                       const platform::OsInfo& os, std::string_view default_repo);
// The same for this machine, with Mojang's library host as the default repository.
Result<std::vector<ResolvedLibrary>> resolve_libraries(const json& doc, const std::filesystem::path& libraries_dir);

}  // namespace quarn::meta
