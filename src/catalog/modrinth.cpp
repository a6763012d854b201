/*
 * Builds Modrinth version queries, picks a version's file and makes a download item from it; the
 * loader query is the plain one with a loaders filter appended.
 */
#include "catalog/modrinth.hpp"

#include "catalog/access.hpp"

namespace quarn::catalog {

std::optional<MrFile> primary_file(const MrVersion& version) {
    if (version.files.empty()) return std::nullopt;
    for (const auto& f : version.files)
        if (f.primary) return f;
    // No file is marked primary, so the first listed is taken: files [a, b], both unmarked, give
    // a.
    return version.files.front();
}

std::string version_query(std::string_view project_id, std::string_view game_version) {
    return "/project/" + enc(project_id) + "/version?game_versions=" + enc_json_list(game_version);
}

std::string version_query(std::string_view project_id, std::string_view game_version,
                          std::optional<ModLoader> loader) {
    return version_query(project_id, game_version) + "&loaders=" + enc_json_list(loader_name(loader));
}

DownloadItem modrinth_item(const MrFile& file, const std::filesystem::path& target) {
    // A missing url becomes an empty address, which fetch_listed_pack lets past its unverifiable
    // check.
    return DownloadItem{file.url.value_or(""), target, file.hashes.sha1, file.size};
}

}  // namespace quarn::catalog
