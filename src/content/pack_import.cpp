// Modpack import: a pack archive on disk becomes a ready-to-start instance.
#include "content/pack_import.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "catalog/cf_modpack.hpp"
#include "catalog/install_plan.hpp"
#include "content/commands.hpp"
#include "content/modrinth_install.hpp"
#include "game/endpoints.hpp"
#include "game/mods.hpp"
#include "game/tasks.hpp"
#include "install/commands.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "util/download.hpp"
#include "util/endpoints.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

bool is_sha1(const std::optional<std::string>& s) {
    return s && s->size() == 40 && s->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The hosts a Modrinth pack may name for its files (and the mirror that re-publishes them),
// over https only: a pack cannot make the launcher fetch from anywhere else.
bool allowed_pack_host(std::string_view url) {
    static constexpr std::array<std::string_view, 5> kHosts{"https://cdn.modrinth.com", "https://github.com",
                                                            "https://raw.githubusercontent.com", "https://gitlab.com",
                                                            endpoints::mod_mirror};
    const auto origin = endpoints::origin_of(url);
    return origin && std::ranges::find(kHosts, *origin) != kHosts.end();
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
    // The name and the archive are decided on before anything is installed.
    const std::string wanted = catalog::pack_instance_name(custom_name, info.name);
    QUARN_TRY(install::validate_instance_name(wanted));
    QUARN_TRY(check_overrides(archive));
    install::NewInstance claimed = QUARN_TRY(install::claim_new_instance(game_root, wanted));
    const std::string name = claimed.name();
    if (name != wanted) job.log(Level::info, "实例「" + wanted + "」已存在，整合包将安装为「" + name + "」");
    // The instance fills its own folder, whatever isolation the launches use.
    const auto used = QUARN_TRY(install::open_instance_in_use(root_text, name, "isolated"));
    const fs::path& game_dir = used.instance.game_dir();
    QUARN_TRY(install::install_pack_game(job, game_root, name, info.game_version, info.loader, info.loader_version,
                                         source));

    std::vector<std::string> shortfall;
    if (auto mods = used.instance.game_folder("mods")) {
        std::error_code ec;
        fs::create_directories(*mods, ec);
    }
    std::vector<DownloadItem> items;
    std::size_t unchecked = 0, unverified = 0, foreign = 0;
    for (const PackFile& f : info.files) {
        auto target = safe_join(game_dir, f.path);
        if (!target || !check_contained(game_dir, *target)) continue;
        if (!allowed_pack_host(f.url)) {
            ++foreign;
            continue;
        }
        // Pack files are mods and other code the game runs: one without a SHA-1 is taken only as
        // the catalogue's are (over https, its size given and matched), and said to be unverified.
        const bool checked = is_sha1(f.sha1);
        if (!checked && catalog::refusal_of({f.url, *target, std::nullopt, f.size})) {
            ++unchecked;
            continue;
        }
        unverified += !checked;
        items.push_back({f.url, *target, checked ? f.sha1 : std::nullopt, f.size});
    }
    if (unchecked > 0)
        shortfall.push_back(std::to_string(unchecked) + " 个文件缺少 SHA-1 校验值，且没有给出大小或不是 https 地址，未下载");
    if (unverified > 0)
        job.log(Level::warn, "整合包中有 " + std::to_string(unverified) + " 个文件没有 SHA-1 校验值，只核对了文件大小，未能校验");
    if (foreign > 0)
        shortfall.push_back(std::to_string(foreign) + " 个文件的下载地址不在 Modrinth 整合包允许的网站上，未下载");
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
    QUARN_TRY(claimed.finish());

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
