// The one modpack installer: whatever format a pack came in, it becomes an instance the same way.
#include "catalog/pack_install.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/pack_reader.hpp"
#include "catalog/unicode.hpp"
#include "game/endpoints.hpp"
#include "game/mods.hpp"
#include "game/tasks.hpp"
#include "game/verified.hpp"
#include "install/instance_claim.hpp"
#include "util/download.hpp"
#include "util/endpoints.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

namespace fs = std::filesystem;

namespace {

// The hosts a Modrinth pack may name for its files (and the mirror that re-publishes them),
// over https only: a pack cannot make the launcher fetch from anywhere else.
bool allowed_pack_host(std::string_view url) {
    static constexpr std::array<std::string_view, 5> kHosts{endpoints::modrinth_cdn, endpoints::github_web,
                                                            endpoints::github_raw, endpoints::gitlab_web,
                                                            endpoints::mod_mirror};
    const auto origin = endpoints::origin_of(url);
    return origin && std::ranges::find(kHosts, *origin) != kHosts.end();
}

// Fetches the pack's own files into the game directory. Answers what could not be had, in the
// user's words (the files that did not arrive named).
std::vector<std::string> fetch_pack_files(Job& job, const fs::path& game_dir, const std::vector<PackFile>& files) {
    std::vector<std::string> shortfall;
    std::vector<DownloadItem> items, unverified;
    std::size_t unchecked = 0, foreign = 0;
    for (const PackFile& f : files) {
        auto target = safe_join(game_dir, f.path);
        if (!target || !check_contained(game_dir, *target)) continue;
        if (!allowed_pack_host(f.url)) {
            ++foreign;
            continue;
        }
        // Pack files are mods and other code the game runs: one without a SHA-1 is taken only as
        // the catalogue's are (over https, its size given and matched), and said to be unverified.
        const bool checked = f.sha1 && is_sha1(*f.sha1);
        if (!checked && refusal_of({f.url, *target, std::nullopt, f.size})) {
            ++unchecked;
            continue;
        }
        items.push_back({f.url, *target, checked ? f.sha1 : std::nullopt, f.size});
        if (!checked) unverified.push_back(items.back());
    }
    if (unchecked > 0)
        shortfall.push_back(std::to_string(unchecked) + " 个文件缺少 SHA-1 校验值，且没有给出大小或不是 https 地址，未下载");
    if (foreign > 0)
        shortfall.push_back(std::to_string(foreign) + " 个文件的下载地址不在 Modrinth 整合包允许的网站上，未下载");
    if (!items.empty()) {
        VerifiedFiles record(game_dir, "pack");
        if (auto fetched = download_all(job, Task::modpack, items, 12, {.verified = &record}); !fetched)
            shortfall.push_back(files_missing(files_not_arrived(job, items, record), fetched.error().message));
    }
    // Said only of the files that arrived: the others are in the shortfall.
    const auto taken = std::ranges::count_if(unverified, [](const DownloadItem& item) { return file_is_valid(item); });
    if (taken > 0)
        job.log(Level::warn, "整合包中有 " + std::to_string(taken) + " 个文件没有 SHA-1 校验值，只核对了文件大小，未能校验");
    return shortfall;
}

}  // namespace

std::string pack_words(std::string_view line, std::string_view name, std::string_view missing) {
    // One pass, so that a name holding "{missing}" stays as it is.
    std::string out;
    while (!line.empty()) {
        if (line.starts_with("{name}")) {
            out += name;
            line.remove_prefix(6);
        } else if (line.starts_with("{missing}")) {
            out += missing;
            line.remove_prefix(9);
        } else {
            out += line.front();
            line.remove_prefix(1);
        }
    }
    return out;
}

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

std::string pack_instance_name(const std::optional<std::string>& given, std::string_view pack_name) {
    std::string name = given && !trim_unicode(*given).empty() ? *given : std::string(pack_name);
    for (char& c : name)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    return name;
}

Result<std::string> install_pack(Job& job, const install::GameRoot& root, const fs::path& archive,
                                 const PackInfo& info, const std::optional<std::string>& given_name) {
    // The archive and the name (the claim applies the instance-name rule) are decided on before
    // anything is installed.
    const std::string wanted = pack_instance_name(given_name, info.name);
    QUARN_TRY(check_unpack(archive, overrides_select(info.overrides)));
    install::NewInstance claimed = QUARN_TRY(install::claim_new_instance(root, wanted));
    const std::string name = claimed.name();
    job.work_for(name);
    if (name != wanted) job.log(Level::info, "实例「" + wanted + "」已存在，整合包将安装为「" + name + "」");
    // The pack's instance keeps its files in its own folder, whatever isolation the launches
    // use; it is held in use until they are in place, and no folder written leaves the root.
    const install::InstanceHandle& instance = claimed.instance();
    QUARN_TRY(install::install_pack_game(job, instance, info.game_version, info.loader, info.loader_version));

    const fs::path& game_dir = instance.game_dir();
    if (auto mods = instance.game_folder("mods")) {
        std::error_code ec;
        fs::create_directories(*mods, ec);
    }
    // The pack's files first, the overrides after them: an override of the same path wins.
    std::vector<std::string> shortfall = fetch_pack_files(job, game_dir, info.files);
    if (!info.curseforge_files.empty()) {
        const PackModsOutcome mods =
            download_curseforge_pack_mods(job, game_dir, info.game_version, info.loader, info.curseforge_files);
        if (!mods.complete()) shortfall.push_back(mods.shortfall());
    }

    std::size_t refused = 0;
    const std::set<std::string> preferred = QUARN_TRY(extract_pack_overrides(archive, info.overrides, game_dir, &refused));
    if (refused > 0)
        job.log(Level::warn, "整合包中有 " + std::to_string(refused) + " 个覆盖文件的路径会指向实例目录之外，已跳过");
    // Among jars of one mod, those the overrides brought are kept.
    for (const auto& line : dedupe_mods(game_dir / "mods", preferred)) job.log(Level::info, "整合包模组去重：" + line);
    QUARN_TRY(claimed.finish());

    if (!shortfall.empty()) {
        std::string what;
        for (const std::string& s : shortfall) what += (what.empty() ? "" : "；") + s;
        job.log(Level::warn, pack_words(info.words.partial_log, name, what));
        return fail(pack_words(info.words.partial, name, what));
    }
    job.log(Level::success, pack_words(info.words.done, name));
    return name;
}

Result<std::string> install_pack_archive(Job& job, const install::GameRoot& root, const fs::path& archive,
                                         const std::optional<std::string>& given_name) {
    const PackInfo info = QUARN_TRY(read_pack_info(archive));
    return install_pack(job, root, archive, info, given_name);
}

namespace {

// A modpack file that a catalogue lists, to be fetched before it is installed.
struct ListedPack {
    std::string file_name;     // the catalogue's name for it (checked before it names a file)
    std::string_view fetching;  // logged before the download, "{name}" standing for the file name
    // The file's download item at `target`, and how the catalogue's files are fetched.
    std::function<DownloadItem(const fs::path& target)> item;
    std::function<Result<void>(const DownloadItem& item)> download;
};

// Fetches the pack into root/"downloads" and answers the archive's path.
Result<fs::path> fetch_listed_pack(Job& job, const install::GameRoot& root, const ListedPack& pack) {
    const fs::path target = QUARN_TRY(catalog_target(QUARN_TRY(root.folder("downloads")), pack.file_name));
    job.log(Level::info, pack_words(pack.fetching, pack.file_name));
    const DownloadItem item = pack.item(target);
    if (auto why = item.url.empty() ? std::nullopt : unverifiable(item))
        return fail(pack.file_name + "：" + *why, ErrorKind::refused);
    if (!item.sha1 || !file_is_valid(item)) QUARN_TRY(pack.download(item));
    return target;
}

}  // namespace

Result<std::string> install_modrinth_modpack(Job& job, const install::GameRoot& root, std::string_view project_id) {
    Job official = job.with_source(DownloadSource::official);
    const json reply = QUARN_TRY(fetch_document(
        std::string(endpoints::modrinth_official_api) + "/project/" + enc(project_id) + "/version",
        DocumentKind::modrinth_versions, official));
    if (!reply.is_array() || reply.empty()) return fail("找不到整合包版本");
    const auto file = primary_file(read_json<MrVersion>(reply.front()).value_or(MrVersion{}));
    if (!file) return fail("整合包无文件");
    const fs::path archive = QUARN_TRY(fetch_listed_pack(
        job, root,
        {.file_name = file->filename.value_or("pack.mrpack"),
         .fetching = "下载整合包文件 {name}…",
         .item = [&](const fs::path& target) { return modrinth_item(*file, target); },
         .download = [&](const DownloadItem& item) { return download_file(item, official.source(), &official); }}));
    return install_pack_archive(job, root, archive, std::nullopt);
}

Result<std::string> install_curseforge_modpack(Job& job, const install::GameRoot& root, std::string_view project_id) {
    const json reply = QUARN_TRY(curseforge_get("/mods/" + enc(project_id) + "/files?pageSize=15", DocumentKind::curseforge_files));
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

    const fs::path archive = QUARN_TRY(fetch_listed_pack(
        job, root,
        {.file_name = chosen->fileName.value_or("modpack.zip"),
         .fetching = "正在下载 CurseForge 整合包 {name}…",
         .item = [&](const fs::path& target) { return curseforge_item(*chosen, target); },
         .download = [&](const DownloadItem& item) { return download_curseforge_file(*chosen, item.path, &job); }}));
    const CurseForgeManifest manifest = QUARN_TRY(read_curseforge_manifest(archive));
    return install_pack(job, root, archive, curseforge_pack_info(manifest), std::nullopt);
}

}  // namespace quarn::catalog
