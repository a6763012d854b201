// Files and folders dropped on the window: what each one is, and the content items put into
// the selected instance.
#include <optional>
#include <string>
#include <vector>

#include "content/commands.hpp"
#include "content/pack_reader.hpp"
#include "content/world_zip.hpp"
#include "content/worlds.hpp"
#include "install/instance_handle.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnrecognised =
    "未识别的文件格式（支持拖入 .mrpack / .zip 整合包、.jar 模组、光影、材质包或地图存档）";

// The last part of a path, a trailing separator ignored ("a/b/" names "b").
fs::path last_part(const fs::path& p) {
    fs::path q = p;
    while (q.has_relative_path() && q.filename().empty()) q = q.parent_path();
    fs::path name = q.filename();
    if (name == "." || name == "..") return {};
    return name;
}

std::optional<json> manifest_json(ZipReader& zip, std::string_view name, std::uint64_t limit) {
    const auto entry = zip.find(name);
    if (!entry || entry->size > limit) return std::nullopt;
    auto text = zip.read(*entry, limit);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

json modpack_plan(std::string_view format, const PackInfo& info) {
    return {{"mode", "modpack"}, {"suggested_name", info.name}, {"format", format},
            {"game_version", info.game_version}, {"loader", loader_label(info)}};
}

json curseforge_plan(const json& manifest) {
    const json& mc = manifest["minecraft"];
    std::string name = "CF-Modpack", game_version, loader = "Forge";
    if (manifest.contains("name") && manifest["name"].is_string()) name = manifest["name"].get<std::string>();
    if (mc.is_object() && mc.contains("version") && mc["version"].is_string()) game_version = mc["version"].get<std::string>();
    if (mc.is_object() && mc.contains("modLoaders") && mc["modLoaders"].is_array() && !mc["modLoaders"].empty()) {
        const json& first = mc["modLoaders"][0];
        if (first.is_object() && first.contains("id") && first["id"].is_string()) loader = first["id"].get<std::string>();
    }
    return {{"mode", "modpack"}, {"suggested_name", name}, {"format", "CurseForge 整合包"},
            {"game_version", game_version}, {"loader", loader}};
}

json asset(const fs::path& path, const std::string& name, std::string_view kind) {
    return {{"path", path_text(path)}, {"file_name", name}, {"kind", kind}};
}

// Nothing, an asset {path, file_name, kind} or a modpack plan without its path.
std::optional<json> classify_drop_path(const fs::path& path) {
    const fs::path part = last_part(path);
    if (part.empty()) return std::nullopt;
    const std::string name = path_text(part);
    const std::string lower = ascii_lower(name);
    std::error_code ec;
    if (fs::is_directory(fs::status(path, ec))) {
        if (fs::is_regular_file(fs::status(path / "level.dat", ec))) return asset(path, name, "world");
        return std::nullopt;
    }
    if (lower.ends_with(".jar")) return asset(path, name, "mods");
    if (!lower.ends_with(".mrpack") && !lower.ends_with(".zip")) return std::nullopt;
    auto zip = ZipReader::open(path);
    if (!zip) return std::nullopt;
    if (auto index = manifest_json(*zip, "modrinth.index.json", 8u << 20))
        return modpack_plan("Modrinth (.mrpack)", modrinth_pack_info(*index));
    if (auto manifest = manifest_json(*zip, "manifest.json", 4u << 20);
        manifest && manifest->is_object() && manifest->contains("minecraft"))
        return curseforge_plan(*manifest);
    if (auto meta = manifest_json(*zip, "mcbbs.packmeta", 4u << 20))
        return modpack_plan("MCBBS / HMCL 整合包", mcbbs_pack_info(*meta));
    if (auto own = manifest_json(*zip, "quarn-pack.json", 1u << 20))
        return modpack_plan("Quarn 整合包", own_pack_info(*own));
    bool shaders = false;
    const std::uint64_t n = std::min<std::uint64_t>(zip->count(), 300);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto e = zip->entry_at(i);
        if (!e) continue;
        const std::string entry = replace_all(e->name, "\\", "/");
        if (entry == "level.dat" || entry.ends_with("/level.dat")) return asset(path, name, "world");
        if (entry.starts_with("shaders/") || entry.find("/shaders/") != std::string::npos) shaders = true;
    }
    return asset(path, name, shaders ? "shaderpacks" : "resourcepacks");
}

}  // namespace

Result<json> inspect_drop(PathArgs paths) {
    json items = json::array();
    for (const FsText& p : paths) {
        auto found = classify_drop_path(p.text);
        if (!found) continue;
        if (found->contains("mode")) {
            (*found)["path"] = p.text;
            return *found;
        }
        items.push_back(std::move(*found));
    }
    if (items.empty()) return fail(std::string(kUnrecognised));
    return json{{"mode", "assets"}, {"items", std::move(items)}};
}

Result<std::string> apply_drop_assets(FsText root, FsText id, PathKindArgs items) {
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::game));
    const auto instance = QUARN_TRY(install::open_instance(game_root, id.text));
    std::uint64_t mods = 0, shaders = 0, packs = 0, worlds = 0;
    for (const auto& [path_text_in, kind] : items) {
        const fs::path path(path_text_in.text);
        const fs::path name = last_part(path);
        if (name.empty()) continue;
        if (kind == "world") {
            const fs::path saves = QUARN_TRY(instance.game_folder("saves"));
            std::error_code ec;
            if (fs::is_directory(fs::status(path, ec))) {
                fs::create_directories(saves, ec);
                if (ec) return fail("无法创建文件夹 " + path_text(saves) + ": " + system_error_text(ec.value()));
                QUARN_TRY(copy_dir_all(path, saves / free_world_name(saves, path_text(name))));
            } else {
                QUARN_TRY(install_world_zip(path, saves));
            }
            ++worlds;
        } else if (kind == "mods" || kind == "resourcepacks" || kind == "shaderpacks") {
            const fs::path folder = QUARN_TRY(instance.game_folder(kind));
            QUARN_TRY(copy_file_whole(path, folder / name));
            ++(kind == "mods" ? mods : kind == "shaderpacks" ? shaders : packs);
        }
    }
    std::string summary;
    auto piece = [&](std::uint64_t n, std::string_view what) {
        if (n == 0) return;
        if (!summary.empty()) summary += "、";
        summary += std::to_string(n) + " 个" + std::string(what);
    };
    piece(mods, "模组");
    piece(shaders, "光影包");
    piece(packs, "材质包");
    piece(worlds, "地图存档");
    return summary;
}

}  // namespace quarn::content
