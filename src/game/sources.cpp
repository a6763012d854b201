#include "game/sources.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "game/endpoints.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace quarn {

namespace ep = endpoints;

std::string mirror_url(std::string_view url, DownloadSource source) {
    if (source != DownloadSource::bmclapi) return std::string(url);
    const std::string b(ep::bmclapi);
    const std::string maven = b + "/maven";
    const std::array<std::pair<std::string_view, std::string>, 15> rows{{
        {ep::mojang_meta, b},
        {ep::mojang_data, b},
        {ep::mojang_launcher_meta, b},
        {ep::mojang_launcher, b},
        {ep::mojang_resources, b + "/assets"},
        {ep::mojang_libraries, maven},
        {ep::fabric_maven, maven},
        {ep::fabric_meta, b + "/fabric-meta"},
        {ep::quilt_meta, b + "/quilt-meta"},
        {ep::quilt_maven, maven},
        {ep::forge_maven, maven},
        {ep::forge_files, maven},
        {ep::neoforge_maven, maven},
        {ep::modrinth_cdn, std::string(ep::mod_mirror)},
        {ep::curseforge_cdn, std::string(ep::mod_mirror)},
    }};
    for (const auto& [prefix, replacement] : rows)
        if (url.starts_with(prefix)) return replacement + std::string(url.substr(prefix.size()));
    return std::string(url);
}

namespace {

// "https://a.b.c" -> "b.c"
std::string parent_domain(std::string_view base) {
    const std::string host = split_url(base).value().host_name();
    const auto dot = host.find('.');
    return dot == std::string::npos ? std::string() : host.substr(dot + 1);
}

bool under(std::string_view host, std::string_view domain) {
    return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_direct_mirror_host(std::string_view host) {
    static const std::string bmcl_parent = parent_domain(ep::bmclapi);
    static const std::string mirror_parent = parent_domain(ep::mod_mirror);
    if (under(host, bmcl_parent) || under(host, mirror_parent)) return true;
    return host == ep::skin_site_domain || under(host, ep::skin_site_domain);
}

std::string mirror_service(std::string_view url) {
    for (const std::string_view base : {ep::bmclapi, ep::mod_mirror}) {
        if (!url.starts_with(base) || (url.size() > base.size() && url[base.size()] != '/')) continue;
        std::string_view path = url.substr(base.size());
        path = path.substr(0, path.find_first_of("?#"));
        if (path.starts_with('/')) path.remove_prefix(1);
        return std::string(path.substr(0, path.find('/')));
    }
    return {};
}

void push_candidate(std::vector<std::string>& list, std::string candidate) {
    if (candidate.empty() || std::find(list.begin(), list.end(), candidate) != list.end()) return;
    list.push_back(std::move(candidate));
}

std::vector<std::string> mirror_candidates(std::string_view url, DownloadSource source) {
    std::vector<std::string> out;
    const std::string mirror_files = std::string(ep::mod_mirror) + "/files/";
    const std::string cdn_files = std::string(ep::curseforge_cdn) + "/files/";
    const std::string cdn2_files = std::string(ep::curseforge_cdn2) + "/files/";
    for (const auto& prefix : {mirror_files, cdn_files, cdn2_files}) {
        if (!url.starts_with(prefix)) continue;
        const std::string rest(url.substr(prefix.size()));
        push_candidate(out, mirror_files + rest);
        push_candidate(out, cdn_files + rest);
        push_candidate(out, cdn2_files + rest);
        if (rest.find('+') != std::string::npos) {
            const std::string encoded = replace_all(rest, "+", "%2B");
            push_candidate(out, cdn2_files + encoded);
            push_candidate(out, cdn_files + encoded);
        }
        return out;
    }
    const std::string mirror_data = std::string(ep::mod_mirror) + "/data/";
    const std::string cdn_data = std::string(ep::modrinth_cdn) + "/data/";
    for (const auto& prefix : {mirror_data, cdn_data}) {
        if (!url.starts_with(prefix)) continue;
        const std::string rest(url.substr(prefix.size()));
        push_candidate(out, mirror_data + rest);
        push_candidate(out, cdn_data + rest);
        return out;
    }
    push_candidate(out, mirror_url(url, source));
    push_candidate(out, std::string(url));
    return out;
}

}  // namespace quarn
