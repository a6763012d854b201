// Files and folders dropped on the window: what each one is, and the content items put into
// the selected instance.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/pack_reader.hpp"
#include "content/commands.hpp"
#include "content/world_zip.hpp"
#include "content/worlds.hpp"
#include "install/instance_handle.hpp"
#include "util/failure.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;
using catalog::PackFormat;
using catalog::PackInfo;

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

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// What the preview shows of a pack: its name, format, game version and loader, each format's
// loader told in that format's own words.
DropModpack modpack_plan(const catalog::PackManifest& pack) {
    const json& doc = pack.doc;
    switch (pack.format) {
        case PackFormat::modrinth: {
            const PackInfo info = catalog::modrinth_pack_info(doc);
            const json deps = doc.is_object() && doc.contains("dependencies") ? doc["dependencies"] : json();
            const auto has = [&](const char* key) { return deps.is_object() && deps.contains(key); };
            const std::string loader = has("fabric-loader") ? "Fabric"
                                       : has("neoforge")    ? "NeoForge"
                                       : has("forge")       ? "Forge"
                                       : has("quilt-loader") ? "Quilt"
                                                             : "原版";
            return {.suggested_name = info.name, .format = "Modrinth (.mrpack)", .game_version = info.game_version,
                    .loader = loader};
        }
        case PackFormat::curseforge: {
            const json& mc = doc.at("minecraft");
            std::string loader = "Forge";
            if (mc.is_object() && mc.contains("modLoaders") && mc["modLoaders"].is_array() && !mc["modLoaders"].empty())
                if (auto id = text_member(mc["modLoaders"][0], "id")) loader = std::move(*id);
            return {.suggested_name = text_member_or(doc, "name", "CF-Modpack"), .format = "CurseForge 整合包",
                    .game_version = text_member_or(mc, "version"), .loader = std::move(loader)};
        }
        case PackFormat::mcbbs: {
            const PackInfo info = catalog::mcbbs_pack_info(doc);
            return {.suggested_name = info.name, .format = "MCBBS / HMCL 整合包", .game_version = info.game_version,
                    .loader = info.loader ? upper(std::string(loader_name(*info.loader))) : "原版"};
        }
        case PackFormat::own:
            return {.suggested_name = text_member_or(doc, "name", "Quarn-Pack"), .format = "Quarn 整合包",
                    .game_version = text_member_or(doc, "game_version"),
                    .loader = upper(text_member_or(doc, "loader", "vanilla"))};
    }
    return {};
}

DroppedAsset asset(const fs::path& path, const std::string& name, std::string_view kind) {
    return {path_text(path), name, std::string(kind)};
}

// An archive dropped that cannot be read as one: why, said only when nothing else dropped is usable.
struct Unreadable {
    Error why;
};

// Why a dropped archive could not be opened: a file the program may not read says so; any other
// is damaged (cut short, or no zip at all), which a player must hear rather than that its kind is
// unknown. The reader's own words are the detail.
Unreadable unreadable(const fs::path& path, std::string_view lower, const std::string& name, const Error& opened) {
    if (::access(path.c_str(), R_OK) != 0)
        return {Error{"无法读取「" + name + "」：" + system_error_text(errno), ErrorKind::other, opened.message}};
    const char* what = lower.ends_with(".mrpack") ? "整合包「" : "压缩包「";
    return {Error{what + name + "」已损坏或不完整，无法读取", ErrorKind::other, opened.message}};
}

// Nothing, an asset, a modpack plan whose path is still empty, or an archive that cannot be read.
std::optional<std::variant<DroppedAsset, DropModpack, Unreadable>> classify_drop_path(const fs::path& path) {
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
    if (!zip) return unreadable(path, lower, name, zip.error());
    if (auto pack = catalog::classify_pack(*zip)) return modpack_plan(*pack);
    bool shaders = false;
    const auto entries = zip->entries();
    for (std::size_t i = 0; i < std::min<std::size_t>(entries.size(), 300); ++i) {
        const std::string entry = replace_all(entries[i].name, "\\", "/");
        if (entry == "level.dat" || entry.ends_with("/level.dat")) return asset(path, name, "world");
        if (entry.starts_with("shaders/") || entry.find("/shaders/") != std::string::npos) shaders = true;
    }
    return asset(path, name, shaders ? "shaderpacks" : "resourcepacks");
}

}  // namespace

Result<DropPlan> inspect_drop(PathArgs paths) {
    DropAssets assets;
    std::optional<Error> unread;
    for (const FsText& p : paths) {
        auto found = classify_drop_path(p.text);
        if (!found) continue;
        if (auto* pack = std::get_if<DropModpack>(&*found)) {
            pack->path = p.text;
            return std::move(*pack);
        }
        if (auto* bad = std::get_if<Unreadable>(&*found)) {
            if (!unread) unread = std::move(bad->why);
            continue;
        }
        assets.items.push_back(std::get<DroppedAsset>(std::move(*found)));
    }
    if (assets.items.empty()) return std::unexpected(unread.value_or(Error{std::string(kUnrecognised)}));
    return assets;
}

Result<std::string> apply_drop_assets(FsText root, FsText id, PathKindArgs items) {
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::content));
    const auto instance = QUARN_TRY(install::open_instance(game_root, id.text));
    // An item of a kind the preview never gives, or without a name, is passed over; a call that
    // holds nothing else is refused before anything is done.
    const auto known = [](const std::string& kind) {
        return kind == "world" || kind == "mods" || kind == "resourcepacks" || kind == "shaderpacks";
    };
    const auto applicable = [&](const auto& item) {
        return known(item.second) && !last_part(fs::path(item.first.text)).empty();
    };
    if (std::none_of(items.begin(), items.end(), applicable)) {
        for (const auto& [path, kind] : items)
            if (!known(kind))
                return fail("无法导入「" + without_control_chars(path_text(last_part(fs::path(path.text)))) +
                            "」：不支持的类型「" + clip_text(without_control_chars(kind), 20) + "」");
        return fail("没有可以导入的文件");
    }
    std::uint64_t mods = 0, shaders = 0, packs = 0, worlds = 0;
    for (const auto& item : items) {
        if (!applicable(item)) continue;
        const auto& [path_text_in, kind] = item;
        const fs::path path(path_text_in.text);
        const fs::path name = last_part(path);
        if (kind == "world") {
            const fs::path saves = QUARN_TRY(instance.game_folder("saves"));
            std::error_code ec;
            const fs::file_status st = fs::status(path, ec);
            if (fs::is_directory(st)) {
                QUARN_TRY(copy_world_into(path, saves, path_text(name)));
            } else {
                if (!fs::is_regular_file(st)) return fail("不是普通文件：" + path_text(path));
                QUARN_TRY(install_world_zip(path, saves));
            }
            ++worlds;
        } else {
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
