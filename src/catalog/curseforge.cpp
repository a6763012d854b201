/*
 * Builds CurseForge file addresses and checks. A file gets an address in CDN or mirror form and a
 * SHA-1, a DownloadItem is made from both, and the download tries the mirror form and then the CDN
 * form. The match and fit checks decide from a file's tags and name whether it suits a game
 * version and loader, for callers whose list was not filtered by the catalogue.
 */
#include "catalog/curseforge.hpp"

#include <algorithm>

#include "catalog/access.hpp"
#include "catalog/unicode.hpp"
#include "game/endpoints.hpp"
#include "game/mod_loader.hpp"
#include "util/candidates.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

namespace ep = endpoints;

std::optional<std::string> curseforge_file_url(const CfFile& file, bool mirror) {
    // A file without a name gets no address, even when downloadUrl is present.
    if (!file.fileName) return std::nullopt;
    const std::string_view base = mirror ? ep::mod_mirror : ep::curseforge_cdn;
    if (file.downloadUrl && !file.downloadUrl->empty()) {
        if (!mirror) return *file.downloadUrl;
        std::string url = replace_all(*file.downloadUrl, ep::curseforge_cdn, ep::mod_mirror);
        return replace_all(url, ep::curseforge_cdn2, ep::mod_mirror);
    }
    if (!file.id) return std::nullopt;
    // Example: id 4567890 gives ".../files/4567/890/{name}". The remainder is not zero-padded, so
    // id 1234005 gives ".../1234/5/...".
    return std::string(base) + "/files/" + std::to_string(*file.id / 1000) + "/" + std::to_string(*file.id % 1000) +
           "/" + enc(*file.fileName);
}

std::optional<std::string> curseforge_sha1(const CfFile& file) {
    for (const auto& h : file.hashes) {
        // Takes the first algorithm-1 hash that is well-formed SHA-1 text; malformed ones are
        // skipped.
        if (h.algo == 1 && is_sha1(h.value)) return h.value;
    }
    return std::nullopt;
}

DownloadItem curseforge_item(const CfFile& file, const std::filesystem::path& target) {
    return DownloadItem{curseforge_file_url(file, false).value_or(""), target, curseforge_sha1(file), file.fileLength};
}

Result<void> download_curseforge_file(const CfFile& file, const std::filesystem::path& target, const Job* job) {
    // This stays the message when neither form yields an address.
    std::string last = "CurseForge 目录中没有此文件的下载地址";
    std::vector<std::string> tried;
    for (const bool mirror : {true, false}) {
        auto url = curseforge_file_url(file, mirror);
        if (!url) continue;
        // The downloader already goes from the mirror to the CDN hosts; a second attempt is
        // only worth it when it would try other addresses.
        auto candidates = candidate_urls(*url, DownloadSource::official);
        // When the CDN form expands to the same candidate list as the mirror form, a second
        // download would only repeat the first, so it is skipped.
        if (candidates == tried) continue;
        tried = std::move(candidates);
        DownloadItem item = curseforge_item(file, target);
        // Only the address changes to this pass's form; hash and length stay.
        item.url = *url;
        auto r = download_file(item, DownloadSource::official, job);
        if (r) return {};
        last = r.error().message;
    }
    return fail(last);
}

bool curseforge_file_matches(const CfFile& file, ModLoader loader) {
    const std::string_view l = loader_name(loader);
    const std::string name = unicode_lower(file.fileName.value_or(""));
    std::vector<std::string> tags;
    for (const auto& v : file.gameVersions) tags.push_back(unicode_lower(v));
    auto tagged = [&](std::string_view t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
    // A match on the loader itself settles the check before other loaders are looked at, so a file
    // tagged both forge and fabric serves either.
    if (tagged(l) || name.find(l) != std::string::npos) return true;
    for (const ModLoader another : kModLoaders) {
        const std::string_view other = loader_name(another);
        // Example: loader fabric, tags ["1.20.1","forge"], name "x.jar". Fabric is neither tagged
        // nor named, forge is tagged, so the result is false.
        if (other != l && (tagged(other) || name.find(other) != std::string::npos)) return false;
    }
    return true;
}

bool curseforge_file_fits(const CfFile& file, std::string_view game_version, std::optional<ModLoader> loader) {
    // Game versions are compared exactly, not lower-cased like the loader tags.
    if (!game_version.empty() &&
        std::find(file.gameVersions.begin(), file.gameVersions.end(), game_version) == file.gameVersions.end())
        return false;
    return !loader || curseforge_file_matches(file, *loader);
}

}  // namespace quarn::catalog
