#include "install/loaders.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "install/commands.hpp"
#include "install/complete.hpp"
#include "install/forge.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "install/vanilla.hpp"
#include "meta/version_json.hpp"
#include "util/endpoints.hpp"
#include "util/events.hpp"
#include "util/request.hpp"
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

std::string loader_meta_base(std::string_view loader) {
    if (loader == "quilt") return std::string(endpoints::quilt_meta) + "/v3/versions/loader";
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
        if (auto v = meta::text_member(*loader, "version")) out.push_back(std::move(*v));
    }
    return out;
}

std::vector<std::string> forge_versions(const json& reply) {
    std::vector<std::pair<std::int64_t, std::string>> pairs;
    if (reply.is_array())
        for (const auto& element : reply)
            if (auto v = meta::text_member(element, "version")) pairs.emplace_back(build_number(element).value_or(0), *v);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& [build, version] : pairs) out.push_back(std::move(version));
    return out;
}

std::vector<std::string> neoforge_versions(const json& reply) {
    std::vector<std::string> out;
    if (reply.is_array())
        for (const auto& element : reply)
            if (auto v = meta::text_member(element, "version")) out.push_back(std::move(*v));
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<std::string>> loader_versions(std::string loader, std::string game_version, std::string source) {
    const bool meta_service = loader == "fabric" || loader == "quilt";
    if (!meta_service && loader != "forge" && loader != "neoforge") return fail("未知的模组加载器类型");
    if (auto ok = check_version_text(game_version); !ok) return std::unexpected(ok.error());
    const std::string game = url_piece(game_version);
    const std::string mirror(endpoints::bmclapi);

    if (meta_service) {
        auto reply = fetch_json(loader_meta_base(loader) + "/" + game, source);
        if (!reply) return std::unexpected(reply.error());
        return meta_loader_versions(*reply);
    }
    // The Forge and NeoForge lists exist only on the mirror.
    if (loader == "forge") {
        auto reply = fetch_json(mirror + "/forge/minecraft/" + game, "official");
        if (!reply) return std::unexpected(reply.error());
        return forge_versions(*reply);
    }
    auto reply = fetch_json(mirror + "/neoforge/list/" + game, "official");
    if (!reply) return std::unexpected(reply.error());
    return neoforge_versions(*reply);
}

Result<void> install_loader(App& app, FsText root_text, std::string loader, std::string game_version,
                            std::string loader_version, FsText name_text, std::string source) {
    const std::string& name = name_text.text;
    if (auto ok = validate_instance_name(name); !ok) return ok;
    auto used = open_instance_in_use(root_text.text, name);
    if (!used) return std::unexpected(used.error());
    emit_log(app, "info", "安装 " + loader + " " + loader_version + "（MC " + game_version + "）→ 「" + name + "」");
    const bool forge = loader == "forge" || loader == "neoforge";
    if (!forge && loader != "fabric" && loader != "quilt") return fail("不支持的加载器");
    // Both texts become folder names and parts of addresses.
    if (auto ok = check_version_text(game_version); !ok) return ok;
    if (auto ok = check_version_text(loader_version); !ok) return ok;
    const std::filesystem::path& root = used->instance.root().path();
    if (forge) return run_forge_installer(app, root, loader, game_version, loader_version, name, source);

    auto vanilla = install_vanilla(app, root, game_version, source);
    if (!vanilla) return std::unexpected(vanilla.error());
    const std::string url =
        loader_meta_base(loader) + "/" + url_piece(game_version) + "/" + url_piece(loader_version) + "/profile/json";
    auto profile = fetch_json(url, source);
    if (!profile) return std::unexpected(profile.error());
    if (auto w = store_instance_document(root, name, std::move(*profile), "加载器配置格式不正确: " + url); !w) return w;
    if (auto done = complete_version(app, root, name, source); !done) return std::unexpected(done.error());
    return {};
}

}  // namespace quarn::install
