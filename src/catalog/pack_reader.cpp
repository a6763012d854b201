/*
 * Reads the manifest inside a modpack archive into a PackInfo. classify_pack tries four top-level
 * entries in a fixed order, each within a size limit, and takes the first that parses as JSON (for
 * "manifest.json", only one with a "minecraft" member); pack_info then dispatches on the format to
 * its reader and requires a game version. The readers go through lenient records, so a member
 * missing or of the wrong type takes its default rather than failing the read. When nothing is
 * classified, read_pack_info repeats the same scan to report why the first manifest present was
 * not taken.
 */
#include "catalog/pack_reader.hpp"

#include <array>
#include <tuple>

#include "game/mod_loader.hpp"
#include "util/paths.hpp"
#include "util/record.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::catalog {

namespace fs = std::filesystem;

namespace {

// The message when no manifest entry is present at all, or for a format value outside the switch.
constexpr std::string_view kUnsupported =
    "不支持的整合包格式（支持 Modrinth .mrpack、CurseForge manifest.json、MCBBS/HMCL 整合包与 .quarn.zip）";

// The manifests as read leniently: a member that is absent or of another type keeps its
// default, an element of a list that is not an object is an empty one (which no rule takes).

// A file of a Modrinth index. Its "downloads" is read by its first element only, and "env" and
// "hashes" by one member each.
struct IndexFile {
    std::string path;
    // Kept as raw JSON so any shape is accepted; only a first element that is a string is used as
    // the address.
    json downloads;
    json env;
    json hashes;
    // Left empty, not zero, when the index gives no size.
    std::optional<std::uint64_t> fileSize;
};
QUARN_LENIENT_RECORD(IndexFile, path, downloads, env, hashes, fileSize)

struct ModrinthIndex {
    // Default used when the index has no name, or one of another type.
    std::string name = "Modpack";
    // Read through text_member for "minecraft" and the loader keys, so other members and their
    // shapes do not matter.
    json dependencies;
    std::vector<IndexFile> files;
};
QUARN_LENIENT_RECORD(ModrinthIndex, name, dependencies, files)

struct PackmetaAddon {
    std::string id;
    std::string version;
};
QUARN_LENIENT_RECORD(PackmetaAddon, id, version)

struct PackmetaFile {
    std::optional<std::uint64_t> projectID;
    std::optional<std::uint64_t> fileID;
    // Left empty when absent, which mcbbs_pack_info treats like true; only an explicit false drops
    // the file.
    std::optional<bool> force;
};
QUARN_LENIENT_RECORD(PackmetaFile, projectID, fileID, force)

struct Packmeta {
    std::string name = "MCBBS-Pack";
    std::vector<PackmetaAddon> addons;
    std::vector<PackmetaFile> files;
};
QUARN_LENIENT_RECORD(Packmeta, name, addons, files)

// The CurseForge manifest.
struct ManifestLoader {
    std::optional<std::string> id;
    // Only an explicit true marks the loader as primary; absent or false count alike.
    std::optional<bool> primary;
};
QUARN_LENIENT_RECORD(ManifestLoader, id, primary)

struct ManifestGame {
    // Its absence is the one error curseforge_manifest reports.
    std::optional<std::string> version;
    std::vector<ManifestLoader> modLoaders;
};
QUARN_LENIENT_RECORD(ManifestGame, version, modLoaders)

struct ManifestFile {
    std::optional<std::uint64_t> projectID;
    std::optional<std::uint64_t> fileID;
    // As with the MCBBS "force", only an explicit false drops the file.
    std::optional<bool> required;
};
QUARN_LENIENT_RECORD(ManifestFile, projectID, fileID, required)

struct ManifestDoc {
    std::string name = "CF-Modpack";
    ManifestGame minecraft;
    std::string overrides = "overrides";
    std::vector<ManifestFile> files;
};
QUARN_LENIENT_RECORD(ManifestDoc, name, minecraft, overrides, files)

}  // namespace

PackInfo modrinth_pack_info(const json& doc) {
    const ModrinthIndex index = read_json<ModrinthIndex>(doc).value_or(ModrinthIndex{});
    PackInfo info;
    info.name = index.name;
    // The version stays empty when "minecraft" is absent; pack_info rejects such a pack.
    info.game_version = text_member_or(index.dependencies, "minecraft");
    static constexpr std::array<std::pair<std::string_view, ModLoader>, 4> loaders{{{"fabric-loader", ModLoader::fabric},
                                                                                  {"quilt-loader", ModLoader::quilt},
                                                                                  {"neoforge", ModLoader::neoforge},
                                                                                  {"forge", ModLoader::forge}}};
    // The table's order decides: an index listing both "fabric-loader" and "forge" yields fabric,
    // and "neoforge" is tried before "forge".
    for (const auto& [key, loader] : loaders) {
        if (auto version = text_member(index.dependencies, key)) {
            info.loader = loader;
            info.loader_version = std::move(*version);
            break;
        }
    }
    for (const IndexFile& f : index.files) {
        // Only files marked "unsupported" for the client are skipped; an absent "env" or any other
        // value keeps the file.
        if (text_member(f.env, "client") == "unsupported") continue;
        // Any shape of "downloads" other than a non-empty array leaves `first` null, hence an
        // empty url, and the file is skipped below.
        const json& first = f.downloads.is_array() && !f.downloads.empty() ? f.downloads[0] : json();
        const std::string url = first.is_string() ? first.get<std::string>() : "";
        // A path that would leave the game directory is not a file of this pack, nor is one with
        // a line break or another control character (the rule the overrides' names follow).
        const auto clean = clean_entry_name(f.path);
        // Any path holding "..", even inside a name such as "a..b.jar", is dropped; the stored
        // path is the cleaned one, not the raw text.
        if (f.path.empty() || f.path.find("..") != std::string::npos || !clean || clean->empty() || url.empty() ||
            !check_no_control_chars(f.path))
            continue;
        // The SHA-1 is taken only when "hashes" holds "sha1" as text; the size stays empty when
        // absent.
        info.files.push_back({*clean, url, text_member(f.hashes, "sha1"), f.fileSize});
    }
    return info;
}

// The addon "game" sets the version; any other id mod_loader knows sets the loader, the last such
// addon winning, and unknown ids are ignored.
PackInfo mcbbs_pack_info(const json& doc) {
    const Packmeta meta = read_json<Packmeta>(doc).value_or(Packmeta{});
    PackInfo info;
    info.name = meta.name;
    for (const PackmetaAddon& a : meta.addons) {
        if (a.id == "game") {
            info.game_version = a.version;
        } else if (const auto known = mod_loader(a.id)) {
            info.loader = known;
            info.loader_version = a.version;
        }
    }
    for (const PackmetaFile& f : meta.files)
        if (f.force != false && f.projectID && f.fileID) info.curseforge_files.push_back({*f.projectID, *f.fileID});
    return info;
}

PackInfo own_pack_info(const json& manifest) {
    PackInfo info;
    // A missing "loader" is read as "vanilla" before mod_loader maps it.
    info.name = text_member_or(manifest, "name", "Imported");
    info.game_version = text_member_or(manifest, "game_version");
    info.loader = mod_loader(text_member_or(manifest, "loader", "vanilla"));
    info.loader_version = text_member_or(manifest, "loader_version");
    return info;
}

Result<CurseForgeManifest> read_curseforge_manifest(const fs::path& archive) {
    auto zip = QUARN_TRY(ZipReader::open(archive));
    // The cap here is 16 MiB, larger than classify_pack's 4 MiB for the same entry; opening or
    // reading errors propagate through QUARN_TRY, while an empty result means the entry is absent.
    auto text = QUARN_TRY(zip.read("manifest.json", 16u << 20));
    if (!text) return fail("整合包内未找到 manifest.json");
    auto parsed = parse_json(*text);
    if (!parsed) return fail("manifest.json 无法解析：" + parsed.error().message);
    return curseforge_manifest(*parsed);
}

PackInfo curseforge_pack_info(const CurseForgeManifest& m) {
    // No direct-download files: a CurseForge pack's mods travel only as id pairs in
    // `curseforge_files`.
    return {.name = m.name, .game_version = m.game_version, .loader = m.loader, .loader_version = m.loader_version,
            .files = {}, .curseforge_files = m.files, .overrides = m.overrides, .words = kCurseForgeWords};
}

Result<CurseForgeManifest> curseforge_manifest(const json& doc) {
    // A document that cannot be read as the record at all is treated as an empty manifest, which
    // then fails for lack of a version.
    const ManifestDoc d = read_json<ManifestDoc>(doc).value_or(ManifestDoc{});
    if (!d.minecraft.version) return fail("manifest 缺少 minecraft.version");

    CurseForgeManifest m;
    m.name = d.name;
    m.game_version = *d.minecraft.version;
    m.overrides = d.overrides;
    // The chosen loader is the first flagged primary, else the first listed; its id is split at a
    // known prefix, so "forge-1.0" gives forge with version "1.0". An id with no known prefix
    // leaves the plain game.
    const ManifestLoader* chosen = nullptr;
    for (const auto& l : d.minecraft.modLoaders)
        if (l.primary == true) {
            chosen = &l;
            break;
        }
    if (!chosen && !d.minecraft.modLoaders.empty()) chosen = &d.minecraft.modLoaders.front();
    if (chosen && chosen->id) {
        static constexpr std::array<std::pair<std::string_view, ModLoader>, 4> prefixes{{{"forge-", ModLoader::forge},
                                                                                       {"neoforge-", ModLoader::neoforge},
                                                                                       {"fabric-", ModLoader::fabric},
                                                                                       {"quilt-", ModLoader::quilt}}};
        // "neoforge-1.0" does not start with "forge-", so the order of the prefixes cannot confuse
        // the two.
        for (const auto& [prefix, loader] : prefixes) {
            if (!chosen->id->starts_with(prefix)) continue;
            m.loader = loader;
            m.loader_version = chosen->id->substr(prefix.size());
            break;
        }
    }
    for (const auto& f : d.files)
        if (f.required != false && f.projectID && f.fileID) m.files.push_back({*f.projectID, *f.fileID});
    return m;
}

namespace {

// A candidate entry name, the largest size read for it, and the format its presence implies.
struct ManifestEntry {
    std::string_view name;
    std::uint64_t limit;
    PackFormat format;
};

// read_pack_info walks this table in the same order, so both agree on which manifest comes first.
constexpr std::array<ManifestEntry, 4> kManifests{{
    {"modrinth.index.json", 8u << 20, PackFormat::modrinth},
    {"manifest.json", 4u << 20, PackFormat::curseforge},
    {"mcbbs.packmeta", 4u << 20, PackFormat::mcbbs},
    {"quarn-pack.json", 1u << 20, PackFormat::own},
}};

// The entry's text, when it is there within its limit and can be read.
std::optional<std::string> manifest_text(const ZipReader& zip, const ManifestEntry& m) {
    // The declared size is checked before reading, so an oversized entry is passed over without
    // being inflated; the read itself is capped at the same limit.
    const auto entry = zip.find(m.name);
    if (!entry || entry->size > m.limit) return std::nullopt;
    auto text = zip.read(*entry, m.limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A CurseForge manifest names the game it is for; a "manifest.json" without that is some other
// archive's file.
bool taken_as(PackFormat format, const json& doc) {
    // Only CurseForge needs more than valid JSON; the other formats are taken on any document that
    // parses.
    return format != PackFormat::curseforge || (doc.is_object() && doc.contains("minecraft"));
}

// Every format but CurseForge checks the game version here, since its reader returns info even
// without one; CurseForge's reader reports the missing version itself.
Result<PackInfo> pack_info(const PackManifest& found) {
    const json& doc = found.doc;
    switch (found.format) {
        case PackFormat::modrinth: {
            PackInfo info = modrinth_pack_info(doc);
            if (info.game_version.empty()) return fail("整合包缺少 minecraft 版本");
            return info;
        }
        case PackFormat::curseforge:
            return curseforge_pack_info(QUARN_TRY(curseforge_manifest(doc)));
        case PackFormat::mcbbs: {
            PackInfo info = mcbbs_pack_info(doc);
            if (info.game_version.empty()) return fail("mcbbs.packmeta 缺少 game 版本");
            return info;
        }
        case PackFormat::own: {
            PackInfo info = own_pack_info(doc);
            if (info.game_version.empty()) return fail("缺少 game_version");
            return info;
        }
    }
    // Reached only with a format value outside the four enumerators.
    return fail(std::string(kUnsupported));
}

}  // namespace

// An entry that is present but does not parse does not end the scan: a broken
// "modrinth.index.json" beside a valid "mcbbs.packmeta" yields MCBBS.
std::optional<PackManifest> classify_pack(const ZipReader& zip) {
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
    // Once a manifest is classified, its own errors are the result; no later manifest is tried.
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
    // No candidate entry is present within its limit.
    return fail(std::string(kUnsupported));
}

}  // namespace quarn::catalog
