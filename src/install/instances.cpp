#include "install/instances.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "game/game_dir.hpp"
#include "game/mod_loader.hpp"
#include "install/commands.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/vanilla.hpp"
#include "meta/version_json.hpp"
#include "platform/rename.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

Result<void> validate_instance_name(std::string_view name) {
    // The message says which rule the name broke.
    const auto invalid = [](std::string why) { return fail("实例名称不合法：" + why); };
    if (trim_unicode(name).empty()) return invalid("名称不能为空");
    if (const auto bad = name.find_first_of("/\\:*?\"<>|"); bad != std::string_view::npos)
        return invalid("不能含有字符「" + std::string(1, name[bad]) + "」（/ \\ : * ? \" < > | 都不能用）");
    if (name.find("..") != std::string_view::npos) return invalid("不能含有「..」");
    if (!check_no_control_chars(name)) return invalid("不能含有控制字符");
    // Direction overrides and isolates (U+202A-U+202E, U+2066-U+2069) make a name read as
    // another one.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (direction_control_at(name, i)) return invalid("不能含有改变文字方向的控制字符");
    std::string without_dots;
    for (const char c : name)
        if (c != '.') without_dots += c;
    if (trim_unicode(without_dots).empty()) return invalid("不能只由点和空白组成");
    return {};
}

LoaderInfo detect_loader(const json& doc) {
    static constexpr std::pair<std::string_view, ModLoader> prefixes[] = {
        {"net.fabricmc:fabric-loader:", ModLoader::fabric}, {"org.quiltmc:quilt-loader:", ModLoader::quilt},
        {"net.neoforged:neoforge:", ModLoader::neoforge},   {"net.neoforged.fancymodloader", ModLoader::neoforge},
        {"net.minecraftforge:forge:", ModLoader::forge},    {"net.minecraftforge:fmlloader", ModLoader::forge},
    };
    if (auto libs = doc.is_object() ? doc.find("libraries") : doc.end(); doc.is_object() && libs != doc.end() &&
                                                                          libs->is_array()) {
        for (const auto& lib : *libs) {
            const std::string name = text_member(lib, "name").value_or("");
            for (const auto& [prefix, loader] : prefixes) {
                if (!name.starts_with(prefix)) continue;
                const auto parts = split(name, ':');
                return {std::string(loader_label(loader)), parts.size() >= 3 ? std::string(parts[2]) : std::string()};
            }
        }
    }
    if (doc.is_object() && doc.contains("arguments") && doc["arguments"].is_object()) {
        const json& args = doc["arguments"];
        if (auto game = args.find("game"); game != args.end() && game->is_array()) {
            std::vector<std::string> texts;
            for (const auto& e : *game)
                if (e.is_string()) texts.push_back(e.get<std::string>());
            static constexpr std::pair<std::string_view, ModLoader> flags[] = {
                {"--fml.neoForgeVersion", ModLoader::neoforge}, {"--fml.forgeVersion", ModLoader::forge}};
            for (std::size_t i = 0; i + 1 < texts.size(); ++i)
                for (const auto& [flag, loader] : flags)
                    if (texts[i] == flag) return {std::string(loader_label(loader)), texts[i + 1]};
        }
    }
    return {std::string(kPlainGameLabel), ""};
}

std::uint64_t count_instance_files(const fs::path& folder, InstanceFiles kind) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    std::uint64_t n = 0;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const bool dir = it->is_directory(type_ec) && !type_ec;  // unknown type counts as a file
        const std::string name = ascii_lower(it->path().filename().string());
        switch (kind) {
            case InstanceFiles::mods: n += !dir && (name.ends_with(".jar") || name.ends_with(".jar.disabled")); break;
            case InstanceFiles::saves: n += dir; break;
            case InstanceFiles::packs: n += dir || name.ends_with(".zip"); break;
            case InstanceFiles::screenshots: n += !dir && name.ends_with(".png"); break;
        }
    }
    return n;
}

namespace {

std::uint64_t mtime_secs(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(t).time_since_epoch())
                          .count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<std::vector<Instance>> list_instances(FsText root_text, std::optional<std::string> isolation) {
    std::vector<Instance> out;
    // A folder that can never be a game root ("/", the home folder or above it) is refused with
    // the reason, not listed as empty: the settings keep a root only once it lists.
    // A root on a read-only disk lists all the same.
    auto root = QUARN_TRY(open_root(root_text.text, RootUse::read));
    normalize_game_root(root.path());
    const std::string mode = isolation.value_or("auto");

    // A versions folder that is there but cannot be read is said, not listed as empty; a linked
    // one, and linked instance folders in it, are read like any other.
    const auto items = QUARN_TRY(folder_items(root.path() / "versions"));
    for (const auto& item : items) {
        const fs::directory_entry* it = &item;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        const std::string name = it->path().filename().string();
        if (utf8_lossy(name) != name) continue;  // no document can be found under a replaced name
        // What is listed can be opened, deleted and renamed: the same name rule, the same
        // folder rule.
        auto instance = open_instance(root, name, mode);
        if (!instance || !instance->installed()) continue;
        if (being_imported(instance->folder())) continue;  // an import not finished (or killed)
        auto doc = meta::load_version_json(root.path(), name);
        if (!doc) continue;

        Instance inst;
        inst.id = name;
        // The document's texts are shown: without control or direction characters.
        const auto loader = detect_loader(*doc);
        inst.loader = loader.loader;
        inst.loader_version = without_control_chars(loader.version);
        inst.game_version = without_control_chars(meta::game_version_of(*doc, name));
        inst.version_type = without_control_chars(text_member(*doc, "type").value_or("release"));
        inst.modified = std::max(mtime_secs(instance->folder() / ".lastplayed"), mtime_secs(instance->document()));

        const fs::path& game = instance->game_dir();
        inst.mod_count = count_instance_files(game / "mods", InstanceFiles::mods);
        inst.save_count = count_instance_files(game / "saves", InstanceFiles::saves);
        inst.pack_count = count_instance_files(game / "resourcepacks", InstanceFiles::packs) +
                          count_instance_files(game / "shaderpacks", InstanceFiles::packs);
        inst.shot_count = count_instance_files(game / "screenshots", InstanceFiles::screenshots);
        out.push_back(std::move(inst));
    }
    std::stable_sort(out.begin(), out.end(), [](const Instance& a, const Instance& b) { return a.modified > b.modified; });
    return out;
}

Result<void> rename_instance(FsText root_text, FsText old_text, TrimmedFsText new_text) {
    const std::string& old_id = old_text.text;
    const std::string target(trim_unicode(new_text.text));
    QUARN_TRY(validate_instance_name(old_id));
    QUARN_TRY(validate_instance_name(target));
    const GameRoot root = QUARN_TRY(open_root(root_text.text, RootUse::existing));
    const InstanceHandle from = QUARN_TRY(open_instance(root, old_id));
    const InstanceHandle to = QUARN_TRY(open_instance(root, target));
    if (old_id == target) return {};
    if (exists_no_follow(to.folder())) return fail("名称「" + target + "」已存在");
    // The mark goes with the folder to its new name; the new name is taken in the rename itself,
    // which replaces nothing (not even an empty folder an installation has just made there).
    const auto moving = QUARN_TRY(change_instance(root.path(), old_id));
    if (!moving.holds()) return fail("重命名失败（游戏是否在运行？）: " + system_error_text(ENOENT));

    std::error_code ec = platform::rename_no_replace(from.folder(), to.folder());
    if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) return fail("名称「" + target + "」已存在");
    if (ec) return fail("重命名失败（游戏是否在运行？）: " + system_error_text(ec.value()));

    // The jar and the document follow the folder. A step that fails undoes the ones before it,
    // so the instance is renamed whole or keeps its old name, as the answer says.
    std::vector<std::pair<fs::path, fs::path>> moved{{from.folder(), to.folder()}};
    const auto undo = [&](std::string what, const std::string& why) -> Result<void> {
        std::string kept = "，已恢复原名";
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code back;
            fs::rename(it->second, it->first, back);
            if (back) {
                kept = "，且未能恢复原名（" + system_error_text(back.value()) + "），请检查文件夹 versions/" + target;
                break;
            }
        }
        return fail("重命名失败：" + what + "（" + why + "）" + kept);
    };
    if (const fs::path old_jar = to.folder() / (old_id + ".jar"); exists_no_follow(old_jar)) {
        const fs::path new_jar = to.folder() / (target + ".jar");
        fs::rename(old_jar, new_jar, ec);
        if (ec) return undo("游戏 jar 无法改名", system_error_text(ec.value()));
        moved.emplace_back(old_jar, new_jar);
    }
    const fs::path old_doc = to.folder() / (old_id + ".json"), new_doc = to.document();
    // Under the new name nothing would ever sweep what killed writers of the old document left.
    sweep_stale_temps(old_doc);
    if (!exists_no_follow(old_doc)) return {};
    fs::rename(old_doc, new_doc, ec);
    if (ec) return undo("版本文件无法改名", system_error_text(ec.value()));
    moved.emplace_back(old_doc, new_doc);
    // The stored id follows the folder; a document that is not an object is left as it is.
    auto doc = meta::load_version_json(root.path(), target);
    if (!doc || !doc->is_object()) return {};
    (*doc)["id"] = target;
    if (auto written = write_version_json(root.path(), target, *doc); !written)
        return undo("版本文件无法写入", written.error().message);
    return {};
}

Result<void> delete_instance(FsText root_text, FsText id) {
    QUARN_TRY(validate_instance_name(id.text));
    const GameRoot root = QUARN_TRY(open_root(root_text.text, RootUse::existing));
    const InstanceHandle instance = QUARN_TRY(open_instance(root, id.text));
    const auto deleting = QUARN_TRY(change_instance(root.path(), id.text));
    const fs::path& folder = instance.folder();
    std::error_code ec;
    // What is removed is the folder the mark holds: one made after the mark found nothing stays.
    if (!deleting.holds() || !exists_no_follow(folder))
        return fail("删除失败（游戏是否仍在运行？）: " + system_error_text(ENOENT));
    // A link (one that stays inside the root) goes alone; what it points to stays.
    fs::remove_all(folder, ec);
    if (ec) return fail("删除失败（游戏是否仍在运行？）: " + system_error_text(ec.value()));
    return {};
}

}  // namespace quarn::install
