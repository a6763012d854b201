/*
 * Maps download addresses onto mirrors and builds the ordered list of addresses to try for one
 * fetch. mirror_url rewrites by the first row of kMirrorRows whose origin prefixes the address.
 * mirror_candidates uses it only for addresses that are not mod files, and push_candidate keeps
 * each list free of empty and repeated entries. is_direct_mirror_host and mirror_service judge
 * hosts and paths of the two mirrors by prefix checks against their base addresses.
 */
#include "game/sources.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "game/endpoints.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn {

namespace ep = endpoints;

namespace {

// Reserving the summed size lets the three appends fill the string with a single allocation.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    return out.append(a).append(b).append(c);
}

// Where the mirror keeps what each origin serves: the origin's replacement, a folder of the mirror
// for those of the mirror source (empty: the mirror's root), the mod mirror for the catalogues'.
struct MirrorRow {
    std::string_view origin;
    std::string_view folder;
    bool mod_mirror = false;
};
// mirror_url stops at the first row whose origin prefixes the address, so when origins overlap the
// order of the rows decides the folder.
constexpr std::array<MirrorRow, 15> kMirrorRows{{
    {ep::mojang_meta, ""},
    {ep::mojang_data, ""},
    {ep::mojang_launcher_meta, ""},
    {ep::mojang_launcher, ""},
    {ep::mojang_resources, "/assets"},
    {ep::mojang_libraries, "/maven"},
    {ep::fabric_maven, "/maven"},
    {ep::fabric_meta, "/fabric-meta"},
    {ep::quilt_meta, "/quilt-meta"},
    {ep::quilt_maven, "/maven"},
    {ep::forge_maven, "/maven"},
    {ep::forge_files, "/maven"},
    {ep::neoforge_maven, "/maven"},
    {ep::modrinth_cdn, "", true},
    {ep::curseforge_cdn, "", true},
}};

// What follows `origin` and then `folder` in `url`, when it starts so.
std::optional<std::string_view> rest_after(std::string_view url, std::string_view origin, std::string_view folder) {
    // The folder is tested on the text after the origin: with folder "/files/",
    // origin+"/files/a.jar" gives "a.jar" and origin+"/data/a" gives nothing.
    if (!url.starts_with(origin) || !url.substr(origin.size()).starts_with(folder)) return std::nullopt;
    return url.substr(origin.size() + folder.size());
}

}  // namespace

std::string mirror_url(std::string_view url, DownloadSource source) {
    if (source != DownloadSource::bmclapi) return std::string(url);
    for (const MirrorRow& row : kMirrorRows)
        if (url.starts_with(row.origin))
            return row.mod_mirror ? joined(ep::mod_mirror, url.substr(row.origin.size()))
                                  : joined(ep::bmclapi, row.folder, url.substr(row.origin.size()));
    return std::string(url);
}

namespace {

// "https://a.b.c" -> "b.c"
std::string parent_domain(std::string_view base) {
    const std::string host = split_url(base).value().host_name();
    const auto dot = host.find('.');
    // Only the first label is dropped, so "a.b.c" gives "b.c". A host without a dot gives "",
    // which under() never matches.
    return dot == std::string::npos ? std::string() : host.substr(dot + 1);
}

bool under(std::string_view host, std::string_view domain) {
    // The separating dot is required, so "b.c" covers "x.b.c" but neither "b.c" itself nor "xb.c".
    return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_direct_mirror_host(std::string_view host) {
    // Both parents are computed once, on the first call.
    static const std::string bmcl_parent = parent_domain(ep::bmclapi);
    static const std::string mirror_parent = parent_domain(ep::mod_mirror);
    if (under(host, bmcl_parent) || under(host, mirror_parent)) return true;
    return host == ep::skin_site_domain || under(host, ep::skin_site_domain);
}

std::string mirror_service(std::string_view url) {
    for (const std::string_view base : {ep::bmclapi, ep::mod_mirror}) {
        // The base must end the address or be followed by "/", so a longer host that merely starts
        // with the base's text is skipped.
        if (!url.starts_with(base) || (url.size() > base.size() && url[base.size()] != '/')) continue;
        std::string_view path = url.substr(base.size());
        path = path.substr(0, path.find_first_of("?#"));
        if (path.starts_with('/')) path.remove_prefix(1);
        std::size_t end = path.find('/');
        // The query and fragment are cut first. Then ".../maven/net/a" gives "maven",
        // ".../v1/packages/x?y" gives "v1/packages", and the bare base gives "".
        if (path.substr(0, end) == "v1" && end != std::string_view::npos) end = path.find('/', end + 1);
        return std::string(path.substr(0, end));
    }
    return {};
}

void push_candidate(std::vector<std::string>& list, std::string candidate) {
    if (candidate.empty() || std::find(list.begin(), list.end(), candidate) != list.end()) return;
    list.push_back(std::move(candidate));
}

std::vector<std::string> mirror_candidates(std::string_view url, DownloadSource source) {
    std::vector<std::string> out;
    constexpr std::string_view files = "/files/";
    // Whichever of the three origins matched, the order is the same: the mod mirror, then both
    // CurseForge hosts.
    for (const std::string_view origin : {ep::mod_mirror, ep::curseforge_cdn, ep::curseforge_cdn2}) {
        const auto rest = rest_after(url, origin, files);
        if (!rest) continue;
        push_candidate(out, joined(ep::mod_mirror, files, *rest));
        push_candidate(out, joined(ep::curseforge_cdn, files, *rest));
        push_candidate(out, joined(ep::curseforge_cdn2, files, *rest));
        // A "+" in the path is also tried as "%2B", only on the CDN hosts and after the plain
        // forms.
        if (rest->find('+') != std::string_view::npos) {
            const std::string encoded = replace_all(*rest, "+", "%2B");
            push_candidate(out, joined(ep::curseforge_cdn2, files, encoded));
            push_candidate(out, joined(ep::curseforge_cdn, files, encoded));
        }
        return out;
    }
    constexpr std::string_view data = "/data/";
    for (const std::string_view origin : {ep::mod_mirror, ep::modrinth_cdn}) {
        const auto rest = rest_after(url, origin, data);
        if (!rest) continue;
        push_candidate(out, joined(ep::mod_mirror, data, *rest));
        push_candidate(out, joined(ep::modrinth_cdn, data, *rest));
        return out;
    }
    // When mirror_url leaves the address unchanged, push_candidate drops the repeat and one entry
    // remains.
    out.reserve(2);
    push_candidate(out, mirror_url(url, source));
    push_candidate(out, std::string(url));
    return out;
}

}  // namespace quarn
