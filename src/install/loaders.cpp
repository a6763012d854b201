#include "install/loaders.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "game/documents.hpp"
#include "game/endpoints.hpp"
#include "install/commands.hpp"
#include "install/complete.hpp"
#include "install/forge.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "install/vanilla.hpp"
#include "meta/version_json.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace quarn::install {

Result<void> check_version_text(std::string_view text) {
    const auto bad = [&] { return fail("版本号不合法：" + std::string(text)); };
    if (text.empty() || text.size() > 100 || text.front() == ' ' || text.back() == ' ') return bad();
    if (text.find_first_not_of('.') == std::string_view::npos) return bad();
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == '+' || c == ' ';
        if (!ok) return bad();
    }
    return {};
}

std::string url_piece(std::string_view text) { return replace_all(text, " ", "%20"); }

std::string loader_meta_base(ModLoader loader) {
    if (loader == ModLoader::quilt) return std::string(endpoints::quilt_meta) + "/v3/versions/loader";
    return std::string(endpoints::fabric_meta) + "/v2/versions/loader";
}

namespace {

// The whole number in a signed 64-bit range, else nothing.
std::optional<std::int64_t> build_number(const json& element) {
    auto it = element.find("build");
    if (it == element.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::vector<std::string> meta_loader_versions(const json& reply) {
    std::vector<std::string> out;
    if (!reply.is_array()) return out;
    for (const auto& element : reply) {
        if (!element.is_object()) continue;
        auto loader = element.find("loader");
        if (loader == element.end()) continue;
        if (auto v = text_member(*loader, "version")) out.push_back(std::move(*v));
    }
    return out;
}

std::vector<std::string> forge_versions(const json& reply) {
    std::vector<std::pair<std::int64_t, std::string>> pairs;
    if (reply.is_array())
        for (const auto& element : reply)
            if (auto v = text_member(element, "version")) pairs.emplace_back(build_number(element).value_or(0), *v);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& [build, version] : pairs) out.push_back(std::move(version));
    return out;
}

std::vector<std::string> neoforge_versions(const json& reply) {
    std::vector<std::string> out;
    if (reply.is_array())
        for (const auto& element : reply)
            if (auto v = text_member(element, "version")) out.push_back(std::move(*v));
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<std::string>> loader_versions(std::string loader_text, std::string game_version,
                                                 DownloadSource source) {
    const std::optional<ModLoader> loader = mod_loader(loader_text);
    if (!loader) return fail("未知的模组加载器类型");
    QUARN_TRY(check_version_text(game_version));
    const std::string game = url_piece(game_version);
    const std::string mirror(endpoints::bmclapi);

    // An answer that is no list (a mirror's error document) is not an empty one: the next
    // address is asked, and the failure is told when none has the list.
    const auto list = [](const std::string& url, DownloadSource from) {
        return fetch_document(url, DocumentKind::loader_versions, from);
    };
    if (!has_installer(*loader)) return meta_loader_versions(QUARN_TRY(list(loader_meta_base(*loader) + "/" + game, source)));
    // The Forge and NeoForge lists exist only on the mirror.
    if (*loader == ModLoader::forge)
        return forge_versions(QUARN_TRY(list(mirror + "/forge/minecraft/" + game, DownloadSource::official)));
    return neoforge_versions(QUARN_TRY(list(mirror + "/neoforge/list/" + game, DownloadSource::official)));
}

namespace {

void log_install(const Job& job, std::string_view loader, const std::string& loader_version,
                 const std::string& game_version, const std::string& name) {
    job.log(Level::info, "安装 " + std::string(loader) + " " + loader_version + "（MC " + game_version + "）→ 「" +
                             name + "」");
}

}  // namespace

Result<void> install_loader(Job& job, FsText root_text, std::string loader_text, std::string game_version,
                            std::string loader_version, FsText name_text, DownloadSource source) {
    job.set_source(source);
    const std::string& name = name_text.text;
    QUARN_TRY(validate_instance_name(name));
    // Inputs that are refused claim nothing and write nothing.
    const std::optional<ModLoader> loader = mod_loader(loader_text);
    if (!loader || !check_version_text(game_version) || !check_version_text(loader_version)) {
        job.work_for(name);
        log_install(job, loader_text, loader_version, game_version, name);
        if (!loader) return fail("不支持的加载器");
        QUARN_TRY(check_version_text(game_version));
        return check_version_text(loader_version);
    }
    const GameRoot root = QUARN_TRY(open_root(root_text.text, RootUse::game));
    // The leftovers of a killed import go first: one of this name would keep the installed
    // instance out of the listing.
    sweep_stale_imports(root);
    const InstanceHandle target = QUARN_TRY(open_instance(root, name));
    const InstanceMark in_use = QUARN_TRY(use_instance(root.path(), name, MarkKind::install));
    return install_mod_loader(job, target, *loader, game_version, loader_version);
}

Result<void> install_mod_loader(Job& job, const InstanceHandle& target, ModLoader loader,
                                const std::string& game_version, const std::string& loader_version) {
    const std::string& name = target.id();
    job.work_for(name);
    log_install(job, loader_name(loader), loader_version, game_version, name);
    // Both texts become folder names and parts of addresses.
    QUARN_TRY(check_version_text(game_version));
    QUARN_TRY(check_version_text(loader_version));
    // The loader's document inherits from versions/<game version>: stored under that same name
    // it would replace the vanilla document it needs and inherit from itself.
    if (name == game_version) return fail("实例名称不能与游戏版本「" + game_version + "」相同，请换一个名称");
    const std::filesystem::path& root = target.root().path();
    // The vanilla parent is stored, completed and inherited from until the end: it is not
    // deleted or renamed from under the installation. One that is not there yet is installed
    // here, so it is held as an installation (its folder made, and not launched half-made).
    std::error_code ec;
    const bool parent_there = std::filesystem::exists(meta::version_dir(root, game_version), ec);
    const auto parent_in_use = QUARN_TRY(use_instance(root, game_version, parent_there ? MarkKind::use : MarkKind::install));
    if (has_installer(loader)) return run_forge_installer(job, target, loader, game_version, loader_version);

    // The loader's profile first: a loader or version the service does not know stores nothing.
    const std::string url =
        loader_meta_base(loader) + "/" + url_piece(game_version) + "/" + url_piece(loader_version) + "/profile/json";
    json profile = QUARN_TRY(fetch_document(url, DocumentKind::loader_profile, job));
    QUARN_TRY(install_vanilla(job, root, game_version));
    QUARN_TRY(store_instance_document(job, root, name, std::move(profile), "加载器配置格式不正确: " + url));
    QUARN_TRY(complete_version(job, target));
    return {};
}

}  // namespace quarn::install
