/*
 * Turns a CurseForge pack into what the shared installer takes. The archive's manifest.json is
 * read leniently into ManifestDoc, reduced to a CurseForgeManifest and then to a PackInfo.
 * install_curseforge_modpack is the front end: it lists the project's files, picks one client
 * archive, fetches it into the game root and hands the archive and PackInfo to install_pack. Only
 * the game version is required; every other manifest member falls back to a default.
 */
#include "catalog/cf_modpack.hpp"

#include <array>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/unicode.hpp"
#include "game/mods.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "util/download.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/unpack.hpp"
#include "util/zip.hpp"

namespace quarn::catalog {

namespace fs = std::filesystem;

namespace {

// The manifest as read leniently.
struct ManifestLoader {
    // Optional members let a missing or mistyped value be told apart from false or empty.
    std::optional<std::string> id;
    std::optional<bool> primary;
};
QUARN_LENIENT_RECORD(ManifestLoader, id, primary)

struct ManifestGame {
    std::optional<std::string> version;
    std::vector<ManifestLoader> modLoaders;
};
QUARN_LENIENT_RECORD(ManifestGame, version, modLoaders)

struct ManifestFile {
    std::optional<std::uint64_t> projectID;
    std::optional<std::uint64_t> fileID;
    std::optional<bool> required;
};
QUARN_LENIENT_RECORD(ManifestFile, projectID, fileID, required)

struct ManifestDoc {
    // These defaults stand when the manifest lacks the member or when the lenient read fails as a
    // whole.
    std::string name = "CF-Modpack";
    ManifestGame minecraft;
    std::string overrides = "overrides";
    std::vector<ManifestFile> files;
};
QUARN_LENIENT_RECORD(ManifestDoc, name, minecraft, overrides, files)

}  // namespace

Result<CurseForgeManifest> read_curseforge_manifest(const fs::path& archive) {
    auto zip = QUARN_TRY(ZipReader::open(archive));
    // At most 16 MiB (16 << 20 bytes) of the entry is read; an absent entry comes back as an empty
    // optional, not as an error.
    auto text = QUARN_TRY(zip.read("manifest.json", 16u << 20));
    if (!text) return fail("整合包内未找到 manifest.json");
    auto parsed = parse_json(*text);
    if (!parsed) return fail("manifest.json 无法解析：" + parsed.error().message);
    return curseforge_manifest(*parsed);
}

PackInfo curseforge_pack_info(const CurseForgeManifest& m) {
    return {.name = m.name, .game_version = m.game_version, .loader = m.loader, .loader_version = m.loader_version,
            .files = {}, .curseforge_files = m.files, .overrides = m.overrides, .words = kCurseForgeWords};
}

Result<CurseForgeManifest> curseforge_manifest(const json& doc) {
    // A document that does not read at all becomes a default ManifestDoc, whose missing version
    // then gives the one failure.
    const ManifestDoc d = read_json<ManifestDoc>(doc).value_or(ManifestDoc{});
    if (!d.minecraft.version) return fail("manifest 缺少 minecraft.version");

    CurseForgeManifest m;
    m.name = d.name;
    m.game_version = *d.minecraft.version;
    m.overrides = d.overrides;
    m.loader = "vanilla";
    // The loader marked primary wins, else the first one listed; with no list the pack stays
    // "vanilla".
    const ManifestLoader* chosen = nullptr;
    for (const auto& l : d.minecraft.modLoaders)
        if (l.primary == true) {
            chosen = &l;
            break;
        }
    if (!chosen && !d.minecraft.modLoaders.empty()) chosen = &d.minecraft.modLoaders.front();
    if (chosen && chosen->id) {
        // Tried in this order: "neoforge-21.1.77" does not start with "forge-", so it reaches its
        // own prefix and gives loader "neoforge" and version "21.1.77". An id with none of these
        // prefixes leaves "vanilla" and an empty version.
        constexpr std::array<std::string_view, 4> prefixes{"forge-", "neoforge-", "fabric-", "quilt-"};
        for (auto prefix : prefixes) {
            if (!chosen->id->starts_with(prefix)) continue;
            m.loader = std::string(prefix.substr(0, prefix.size() - 1));
            m.loader_version = chosen->id->substr(prefix.size());
            break;
        }
    }
    for (const auto& f : d.files)
        if (f.required != false && f.projectID && f.fileID) m.files.push_back({*f.projectID, *f.fileID});
    return m;
}

Result<std::string> install_curseforge_modpack(Job& job, const install::GameRoot& root, std::string_view project_id) {
    // Only the first 15 files of the catalogue's list are considered.
    const json reply = QUARN_TRY(curseforge_get("/mods/" + enc(project_id) + "/files?pageSize=15"));
    if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array())
        return fail("找不到该整合包的下载文件");
    const std::vector<CfFile> files = read_json<CfFileList>(reply)->data;
    const CfFile* chosen = nullptr;
    for (const auto& f : files)
        if (!f.isServerPack && unicode_lower(f.fileName.value_or("")).find("server") == std::string::npos) {
            chosen = &f;
            break;
        }
    for (const auto& f : files)
        if (!chosen && !f.isServerPack) chosen = &f;
    if (!chosen && !files.empty()) chosen = &files.front();
    if (!chosen) return fail("找不到该整合包的客户端下载文件");

    // Both callbacks use `chosen`, which points into `files`, so they must run before this
    // function returns.
    const fs::path archive = QUARN_TRY(fetch_listed_pack(
        job, root,
        {.file_name = chosen->fileName.value_or("modpack.zip"),
         .fetching = "正在下载 CurseForge 整合包 {name}…",
         .item = [&](const fs::path& target) { return curseforge_item(*chosen, target); },
         .download = [&](const DownloadItem& item) { return download_curseforge_file(*chosen, item.path); }}));
    const CurseForgeManifest manifest = QUARN_TRY(read_curseforge_manifest(archive));
    // The manifest comes from the downloaded archive, so the pack's own game version and loader
    // decide the install.
    return install_pack(job, root, archive, curseforge_pack_info(manifest), std::nullopt);
}

}  // namespace quarn::catalog
