#include "catalog/modrinth.hpp"

#include "catalog/access.hpp"
#include "catalog/unicode.hpp"

namespace quarn::catalog {

std::optional<MrFile> primary_file(const MrVersion& version) {
    if (version.files.empty()) return std::nullopt;
    for (const auto& f : version.files)
        if (f.primary) return f;
    return version.files.front();
}

std::string version_query(std::string_view project_id, std::string_view game_version,
                          std::optional<std::string_view> loader) {
    std::string path = "/project/" + enc(project_id) + "/version?game_versions=" + enc_json_list(game_version);
    if (loader) path += "&loaders=" + enc_json_list(unicode_lower(*loader));
    return path;
}

DownloadItem modrinth_item(const MrFile& file, const std::filesystem::path& target) {
    return DownloadItem{file.url.value_or(""), target, file.hashes.sha1, file.size};
}

}  // namespace quarn::catalog
