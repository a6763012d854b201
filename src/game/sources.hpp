#pragma once
// Download sources and candidate addresses.
//
// With the download source `DownloadSource::bmclapi`, addresses on the official Mojang, Fabric,
// Quilt, Forge and NeoForge hosts are rewritten to the public download mirror, and Modrinth and
// CurseForge file addresses to the mod mirror; the official source leaves addresses unchanged.
// Modrinth and CurseForge file addresses are always tried on the mod mirror first and then on
// the vendor's CDN hosts, whatever the source. `mirror_candidates` is the rule that every fetch
// follows (`lib::connect_modules` hands it to util/candidates.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "util/download_source.hpp"

namespace quarn {

std::string mirror_url(std::string_view url, DownloadSource source);

// The ordered addresses to try for one fetch: never an empty text, never one twice.
std::vector<std::string> mirror_candidates(std::string_view url, DownloadSource source);

// Whether a host (in small letters) is reached without the proxy: hosts under the download
// mirror's and the mod mirror's parent domains (not those domains themselves), and the preset
// skin site with its sub-domains (`lib::connect_modules` hands it to util/proxy.hpp).
bool is_direct_mirror_host(std::string_view host);

// The service an address names on its host, for what is learnt of hosts (util/line.hpp): on the
// download mirror and the mod mirror, whose first folders lead to services of their own (the
// mirror's "/maven" and "/assets" beside its copies of the game's documents), that folder, and
// under "/v1" the next one too (its "v1/packages" documents and "v1/objects" files stand in for
// different origins: a document that stalls there says nothing of the client jar); "" for any
// other host, which is one service however its paths are laid out (`lib::connect_modules` hands
// it to util/line.hpp).
std::string mirror_service(std::string_view url);

// Appends unless empty or already present.
void push_candidate(std::vector<std::string>& list, std::string candidate);

}  // namespace quarn
