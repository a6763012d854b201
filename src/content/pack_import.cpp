// Modpack import: a pack archive on disk becomes a ready-to-start instance.
#include "content/pack_import.hpp"

#include <set>

#include "catalog/cf_modpack.hpp"
#include "content/commands.hpp"
#include "content/modrinth_install.hpp"
#include "install/commands.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "util/download.hpp"
#include "util/mods.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

bool is_sha1(const std::optional<std::string>& s) {
    return s && s->size() == 40 && s->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string clean_pack_path(std::string_view text) {
    std::string_view s = trim_unicode(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(trim_unicode(s));
}

// The CurseForge files an MCBBS pack names, fetched through the catalogue. Answers what is
// missing, in the user's words; empty when everything arrived.
std::string fetch_curseforge_files(Job& job, const fs::path& game_dir, const PackInfo& info) {
    if (info.curseforge_files.empty()) return {};
    return catalog::download_curseforge_pack_mods(job, game_dir, info.game_version, info.loader, info.curseforge_files)
        .shortfall();
}

}  // namespace

Result<std::string> install_pack(Job& job, const std::string& root_text, const fs::path& archive, const PackInfo& info,
                                 const std::optional<std::string>& custom_name, std::string_view source) {
    const auto game_root = QUARN_TRY(install::open_root(root_text, install::RootUse::game));
    const std::string wanted = catalog::pack_instance_name(custom_name, info.name);
    QUARN_TRY(install::validate_instance_name(wanted));
    const std::string name = catalog::free_instance_name(game_root.path(), wanted);
    if (name != wanted) job.log(Level::info, "实例「" + wanted + "」已存在，整合包将安装为「" + name + "」");
    // The instance fills its own folder, whatever isolation the launches use.
    const auto used = QUARN_TRY(install::open_instance_in_use(root_text, name, "isolated"));
    const fs::path& game_dir = used.instance.game_dir();

    if (installs_loader(info)) {
        QUARN_TRY(install::install_loader(job, root_text, info.loader, info.game_version, info.loader_version, name,
                                          std::string(source)));
    } else {
        const install::VersionManifest manifest = QUARN_TRY(install::read_manifest(source));
        const install::ManifestVersion* version = manifest.find(info.game_version);
        if (!version) return fail("找不到原版 " + info.game_version);
        QUARN_TRY(install::install_version(job, root_text, info.game_version, version->url, FsText(name),
                                           std::string(source)));
    }

    std::vector<std::string> shortfall;
    if (auto mods = used.instance.game_folder("mods")) {
        std::error_code ec;
        fs::create_directories(*mods, ec);
    }
    std::vector<DownloadItem> items;
    std::size_t unchecked = 0;
    for (const PackFile& f : info.files) {
        auto target = safe_join(game_dir, f.path);
        if (!target || !check_contained(game_dir, *target)) continue;
        // Pack files are mods and other code the game runs: only what can be checked is fetched.
        if (!is_sha1(f.sha1)) {
            ++unchecked;
            continue;
        }
        items.push_back({f.url, *target, f.sha1, f.size});
    }
    if (unchecked > 0) shortfall.push_back(std::to_string(unchecked) + " 个文件缺少 SHA-1 校验值，未下载");
    if (!items.empty()) {
        if (auto fetched = download_all(job, Task::modpack, std::move(items), source, 12); !fetched)
            shortfall.push_back(fetched.error().message);
    }
    if (std::string missing = fetch_curseforge_files(job, game_dir, info); !missing.empty())
        shortfall.push_back(std::move(missing));

    const OverridesResult overrides = QUARN_TRY(extract_overrides(archive, game_dir));
    if (overrides.refused > 0)
        job.log(Level::warn, "整合包中有 " + std::to_string(overrides.refused) + " 个文件的路径指向实例目录之外，已跳过");
    dedupe_mods(game_dir / "mods", std::set<std::string>(overrides.jars.begin(), overrides.jars.end()));

    if (!shortfall.empty()) {
        std::string what;
        for (const std::string& s : shortfall) what += (what.empty() ? "" : "；") + s;
        job.log(Level::warn, "整合包「" + name + "」已导入，但部分文件未能获取：" + what);
        return fail("整合包「" + name + "」已导入，但部分文件未能获取：" + what);
    }
    job.log(Level::success, "整合包「" + name + "」导入完成！");
    return name;
}

Result<std::string> import_pack(Job& job, FsText root, TrimmedFsText pack_path, std::optional<FsText> custom_name,
                                std::string source) {
    const std::string cleaned = clean_pack_path(pack_path.text);
    std::error_code ec;
    if (cleaned.empty() || !fs::exists(fs::status(cleaned, ec))) return fail("找不到文件：" + cleaned);
    const std::optional<std::string> given = custom_name ? std::optional(custom_name->text) : std::nullopt;
    if (is_curseforge_pack(cleaned)) {
        const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::game));
        return catalog::install_curseforge_pack(job, game_root.path(), cleaned, given, source);
    }
    const PackInfo info = QUARN_TRY(read_pack_info(cleaned));
    return install_pack(job, root.text, cleaned, info, given, source);
}

Result<std::string> import_modrinth_pack(Job& job, const fs::path& root, const fs::path& archive,
                                         std::string_view source) {
    const PackInfo info = QUARN_TRY(read_pack_info(archive));
    return install_pack(job, path_text(root), archive, info, std::nullopt, source);
}

}  // namespace quarn::content
