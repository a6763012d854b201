#include "catalog/cf_modpack.hpp"

#include <array>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/unicode.hpp"
#include "game/mods.hpp"
#include "install/commands.hpp"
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
    std::string name = "CF-Modpack";
    ManifestGame minecraft;
    std::string overrides = "overrides";
    std::vector<ManifestFile> files;
};
QUARN_LENIENT_RECORD(ManifestDoc, name, minecraft, overrides, files)

// The entries a pack's overrides are: under its own overrides folder, else one of the usual
// three.
UnpackSelect overrides_select(std::string_view overrides) {
    std::vector<std::string> prefixes;
    std::string_view own = overrides;
    while (own.starts_with('/')) own.remove_prefix(1);
    while (own.ends_with('/')) own.remove_suffix(1);
    if (!own.empty()) prefixes.push_back(replace_all(own, "\\", "/") + "/");
    for (const char* p : {"overrides/", "client-overrides/", "clientOverrides/"}) prefixes.emplace_back(p);
    return [prefixes = std::move(prefixes)](std::string_view name) -> std::optional<std::string> {
        for (const auto& p : prefixes)
            if (name.starts_with(p)) return std::string(name.substr(p.size()));
        return std::nullopt;
    };
}

}  // namespace

Result<CurseForgeManifest> read_curseforge_manifest(const fs::path& archive) {
    auto zip = QUARN_TRY(ZipReader::open(archive));
    auto text = QUARN_TRY(zip.read("manifest.json", 16u << 20));
    if (!text) return fail("整合包内未找到 manifest.json");
    auto parsed = parse_json(*text);
    if (!parsed) return fail("manifest.json 无法解析：" + parsed.error().message);
    const json doc = std::move(*parsed);
    const ManifestDoc d = read_json<ManifestDoc>(doc).value_or(ManifestDoc{});
    if (!d.minecraft.version) return fail("manifest 缺少 minecraft.version");

    CurseForgeManifest m;
    m.name = d.name;
    m.game_version = *d.minecraft.version;
    m.overrides = d.overrides;
    m.loader = "vanilla";
    const ManifestLoader* chosen = nullptr;
    for (const auto& l : d.minecraft.modLoaders)
        if (l.primary == true) {
            chosen = &l;
            break;
        }
    if (!chosen && !d.minecraft.modLoaders.empty()) chosen = &d.minecraft.modLoaders.front();
    if (chosen && chosen->id) {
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

Result<std::set<std::string>> extract_pack_overrides(const fs::path& archive, std::string_view overrides,
                                                     const fs::path& game_dir, std::size_t* refused,
                                                     const ExtractLimit& limit) {
    const UnpackResult unpacked = QUARN_TRY(unpack_archive(archive, game_dir, overrides_select(overrides), limit));
    std::set<std::string> jars;
    for (const std::string& rel : unpacked.written) {
        if (!rel.starts_with("mods/")) continue;
        const std::string file = rel.substr(5);
        if (file.find('/') == std::string::npos && ascii_lower(file).ends_with(".jar")) jars.insert(file);
    }
    if (refused) *refused = unpacked.refused;
    return jars;
}

std::string pack_instance_name(const std::optional<std::string>& given, std::string_view manifest_name) {
    std::string name = given && !trim_unicode(*given).empty() ? *given : std::string(manifest_name);
    for (char& c : name)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    return name;
}

Result<std::string> install_curseforge_pack(Job& job, const fs::path& root_path, const fs::path& archive,
                                            std::optional<std::string> given, std::string_view source) {
    const CurseForgeManifest m = QUARN_TRY(read_curseforge_manifest(archive));
    // The name and the archive are decided on before anything is installed.
    const std::string wanted = pack_instance_name(given, m.name);
    QUARN_TRY(install::validate_instance_name(wanted));
    QUARN_TRY(check_unpack(archive, overrides_select(m.overrides)));
    const auto root = QUARN_TRY(install::open_root(path_text(root_path), install::RootUse::game));
    install::NewInstance claimed = QUARN_TRY(install::claim_new_instance(root, wanted));
    const std::string name = claimed.name();
    if (name != wanted) job.log(Level::info, "已有名为「" + wanted + "」的实例，整合包将安装为「" + name + "」");
    QUARN_TRY(install::install_pack_game(job, root, name, m.game_version, m.loader, m.loader_version, source));

    // The pack's instance keeps its files in its own folder; it is held in use until they are in
    // place, and no folder written is followed out of the root.
    const auto used = QUARN_TRY(install::open_instance_in_use(path_text(root.path()), name, "isolated"));
    const fs::path& game_dir = used.instance.game_dir();
    std::error_code ec;
    fs::create_directories(QUARN_TRY(used.instance.game_folder("mods")), ec);
    const PackModsOutcome mods = download_curseforge_pack_mods(job, game_dir, m.game_version, m.loader, m.files);

    std::size_t refused = 0;
    const auto preferred = QUARN_TRY(extract_pack_overrides(archive, m.overrides, game_dir, &refused));
    if (refused)
        job.log(Level::warn, "整合包中有 " + std::to_string(refused) + " 个覆盖文件的路径会指向实例目录之外，已跳过");
    for (const auto& line : dedupe_mods(game_dir / "mods", preferred)) job.log(Level::info, "整合包模组去重：" + line);
    QUARN_TRY(claimed.finish());

    if (mods.complete()) {
        job.log(Level::success, "CurseForge 整合包「" + name + "」安装完成！");
        return name;
    }
    const std::string shortfall = mods.shortfall();
    job.log(Level::warn, "整合包主体与覆盖文件已解压完成，但有部分模组需重试：" + shortfall);
    return fail("整合包已创建并解压覆盖配置，但部分模组下载未完成（" + shortfall +
                "），可在模组管理点击「修复缺失前置」补齐");
}

Result<std::string> install_curseforge_modpack(Job& job, const fs::path& root, std::string_view project_id,
                                               std::string_view source) {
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

    const std::string save_name = chosen->fileName.value_or("modpack.zip");
    const fs::path target = QUARN_TRY(catalog_target(root / "downloads", save_name));
    job.log(Level::info, "正在下载 CurseForge 整合包 " + save_name + "…");
    // A pack file already fetched whole (its SHA-1 known and matching) is not fetched again.
    const DownloadItem item = curseforge_item(*chosen, target);
    // The pack brings mods of its own: it is fetched only when it can be checked.
    // (A file without an address is left to the download, which says so.)
    if (auto why = item.url.empty() ? std::nullopt : unverifiable(item))
        return fail(save_name + "：" + *why, ErrorKind::refused);
    if (!item.sha1 || !file_is_valid(item)) QUARN_TRY(download_curseforge_file(*chosen, target));
    return install_curseforge_pack(job, root, target, std::nullopt, source);
}

}  // namespace quarn::catalog
