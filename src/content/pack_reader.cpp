/*
 * Works out which pack format an archive holds and turns its manifest into a `PackInfo`.
 * `classify_pack` tries the manifest names of `kManifests` in table order, reading each one only
 * within its size limit and parsing it as JSON. `read_pack_info` hands the first accepted manifest
 * to `pack_info`, which runs that format's lenient reader and then requires a game version. When
 * no manifest is accepted, it explains the first one it could read. The small member helpers
 * return a shared null value or a fallback, so lookups chain without checks.
 */
#include "content/pack_reader.hpp"

#include <array>
#include <tuple>

#include "catalog/cf_modpack.hpp"
#include "game/mod_loader.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// A missing key or a non-object gives the static null value, so `member(member(doc, a), b)` is
// always a valid reference.
const json& member(const json& obj, std::string_view key) {
    static const json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? none : *it;
}

// Only a JSON string counts: a number or an object at `key` yields the fallback.
std::string text_or(const json& obj, std::string_view key, std::string fallback) {
    const json& v = member(obj, key);
    return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

// Accepts unsigned values and non-negative signed ones; -1 or 12.5 gives nothing.
std::optional<std::uint64_t> unsigned_member(const json& obj, std::string_view key) {
    const json& v = member(obj, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

constexpr std::string_view kUnsupported =
    "不支持的整合包格式（支持 Modrinth .mrpack、CurseForge manifest.json、MCBBS/HMCL 整合包与 .quarn.zip）";

}  // namespace

PackInfo modrinth_pack_info(const json& index) {
    PackInfo info;
    info.name = text_or(index, "name", "Modpack");
    const json& deps = member(index, "dependencies");
    info.game_version = text_or(deps, "minecraft", "");
    // Stays "vanilla" unless one of the loader keys below holds a string.
    info.loader = "vanilla";
    // Order decides: the first key present wins, so a pack listing both "fabric-loader" and
    // "forge" is taken as Fabric.
    static constexpr std::array<std::pair<std::string_view, ModLoader>, 4> loaders{{{"fabric-loader", ModLoader::fabric},
                                                                                  {"quilt-loader", ModLoader::quilt},
                                                                                  {"neoforge", ModLoader::neoforge},
                                                                                  {"forge", ModLoader::forge}}};
    for (const auto& [key, loader] : loaders) {
        if (const json& v = member(deps, key); v.is_string()) {
            info.loader = loader_name(loader);
            info.loader_version = v.get<std::string>();
            break;
        }
    }
    const json& files = member(index, "files");
    if (!files.is_array()) return info;
    for (const json& f : files) {
        // Only an explicit client "unsupported" drops a file; a file without "env" is kept.
        if (text_or(member(f, "env"), "client", "") == "unsupported") continue;
        const std::string path = text_or(f, "path", "");
        const json& downloads = member(f, "downloads");
        // Only the first download URL is used, and only when it is a string.
        const std::string url =
            downloads.is_array() && !downloads.empty() && downloads[0].is_string() ? downloads[0].get<std::string>() : "";
        // A path that would leave the game directory is not a file of this pack, nor is one with
        // a line break or another control character (the rule the overrides' names follow).
        const auto clean = clean_entry_name(path);
        // A file is skipped when it has an empty path, any "..", a name that `clean_entry_name`
        // rejects or empties, no URL, or a control character.
        if (path.empty() || path.find("..") != std::string::npos || !clean || clean->empty() || url.empty() ||
            !check_no_control_chars(path))
            continue;
        PackFile file{*clean, url, std::nullopt, unsigned_member(f, "fileSize")};
        // The SHA-1 is kept only when it is a string; otherwise the file downloads without one.
        if (const json& sha1 = member(member(f, "hashes"), "sha1"); sha1.is_string()) file.sha1 = sha1.get<std::string>();
        info.files.push_back(std::move(file));
    }
    return info;
}

PackInfo mcbbs_pack_info(const json& meta) {
    PackInfo info;
    info.name = text_or(meta, "name", "MCBBS-Pack");
    info.loader = "vanilla";
    if (const json& addons = member(meta, "addons"); addons.is_array()) {
        for (const json& a : addons) {
            const std::string id = text_or(a, "id", "");
            const std::string version = text_or(a, "version", "");
            // The "game" addon sets the game version, and any id `mod_loader` recognises sets the
            // loader; with several loaders, the last one wins.
            if (id == "game") {
                info.game_version = version;
            } else if (mod_loader(id)) {
                info.loader = id;
                info.loader_version = version;
            }
        }
    }
    if (const json& files = member(meta, "files"); files.is_array()) {
        for (const json& f : files) {
            // Only an explicit `false` skips a file; a missing or non-boolean "force" keeps it.
            if (const json& force = member(f, "force"); force.is_boolean() && !force.get<bool>()) continue;
            const json& project = member(f, "projectID");
            const json& file = member(f, "fileID");
            // Both ids must be unsigned JSON numbers; strings and negative numbers are dropped.
            if (!project.is_number_unsigned() || !file.is_number_unsigned()) continue;
            info.curseforge_files.push_back({project.get<std::uint64_t>(), file.get<std::uint64_t>()});
        }
    }
    return info;
}

PackInfo own_pack_info(const json& manifest) {
    PackInfo info;
    info.name = text_or(manifest, "name", "Imported");
    info.game_version = text_or(manifest, "game_version", "");
    // The loader is copied as written, with no check that it names a known loader.
    info.loader = text_or(manifest, "loader", "vanilla");
    info.loader_version = text_or(manifest, "loader_version", "");
    return info;
}

namespace {

struct ManifestEntry {
    std::string_view name;
    std::uint64_t limit;
    PackFormat format;
};

// Search order and read limits: 8u << 20 is 8,388,608 bytes (8 MiB); 4u << 20 is 4 MiB; 1u << 20
// is 1 MiB.
constexpr std::array<ManifestEntry, 4> kManifests{{
    {"modrinth.index.json", 8u << 20, PackFormat::modrinth},
    {"manifest.json", 4u << 20, PackFormat::curseforge},
    {"mcbbs.packmeta", 4u << 20, PackFormat::mcbbs},
    {"quarn-pack.json", 1u << 20, PackFormat::own},
}};

// The entry's text, when it is there within its limit and can be read.
std::optional<std::string> manifest_text(ZipReader& zip, const ManifestEntry& m) {
    const auto entry = zip.find(m.name);
    // The size in the archive is checked before reading, and the read itself is capped at the same
    // limit.
    if (!entry || entry->size > m.limit) return std::nullopt;
    auto text = zip.read(*entry, m.limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A CurseForge manifest names the game it is for; a "manifest.json" without that is some other
// archive's file.
bool taken_as(PackFormat format, const json& doc) {
    // Only the CurseForge format adds a condition; every other parsed manifest is accepted.
    return format != PackFormat::curseforge || (doc.is_object() && doc.contains("minecraft"));
}

Result<PackInfo> pack_info(const PackManifest& found) {
    const json& doc = found.doc;
    switch (found.format) {
        case PackFormat::modrinth: {
            PackInfo info = modrinth_pack_info(doc);
            // Checks the raw member as well, so a number or an empty string for "minecraft" is
            // refused.
            if (!member(member(doc, "dependencies"), "minecraft").is_string() || info.game_version.empty())
                return fail("整合包缺少 minecraft 版本");
            return info;
        }
        case PackFormat::curseforge:
            return catalog::curseforge_pack_info(QUARN_TRY(catalog::curseforge_manifest(doc)));
        case PackFormat::mcbbs: {
            PackInfo info = mcbbs_pack_info(doc);
            if (info.game_version.empty()) return fail("mcbbs.packmeta 缺少 game 版本");
            return info;
        }
        case PackFormat::own: {
            PackInfo info = own_pack_info(doc);
            if (!member(doc, "game_version").is_string() || info.game_version.empty()) return fail("缺少 game_version");
            return info;
        }
    }
    // Reached only for a format value the switch does not list.
    return fail(std::string(kUnsupported));
}

}  // namespace

// A manifest that is missing, too large or unparsable does not stop the search; the next name in
// table order is tried.
std::optional<PackManifest> classify_pack(ZipReader& zip) {
    for (const ManifestEntry& m : kManifests) {
        auto text = manifest_text(zip, m);
        if (!text) continue;
        auto doc = parse_json(*text);
        if (doc && taken_as(m.format, *doc)) return PackManifest{m.format, std::move(*doc)};
    }
    return std::nullopt;
}

Result<PackInfo> read_pack_info(const fs::path& archive) {
    ZipReader zip = QUARN_TRY(ZipReader::open(archive));
    // The first accepted manifest decides the format, even if its own checks in `pack_info` then
    // fail.
    if (auto found = classify_pack(zip)) return pack_info(*found);
    // No manifest was taken: the first one there says why.
    for (const ManifestEntry& m : kManifests) {
        auto text = manifest_text(zip, m);
        if (!text) continue;
        auto doc = parse_json(*text);
        if (m.format != PackFormat::curseforge) return std::unexpected(doc.error());
        if (!doc) return fail("manifest.json 无法解析：" + doc.error().message);
        return fail("manifest 缺少 minecraft.version");
    }
    // None of the four manifests could be read within its limit.
    return fail(std::string(kUnsupported));
}

}  // namespace quarn::content
