/*
 * Picks the folder an instance runs in and tidies a game root that users filled by copying game
 * folders to the wrong place. `normalize_game_root` first checks `looks_like_game_root`, then
 * lifts nested ".minecraft" folders into the root through `merge_dir_into`, moves loose worlds and
 * gives each version folder its own version JSON. The tests below read `symlink_status`, so a link
 * is judged as a link, not as what it points to. Failures of single entries are skipped rather
 * than reported.
 */
#include "game/game_dir.hpp"

#include <array>

#include "platform/folders.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Every test here looks at the entry itself: a symbolic link is neither a folder nor a file.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    // A status error gives file_type::none, so an entry that cannot be inspected counts as no
    // folder.
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::symlink_status(p, ec).type();
    // Both "not found" and a failed inspection count as absent.
    return t != fs::file_type::not_found && t != fs::file_type::none;
}

constexpr std::array<std::string_view, 17> known_folders = {
    "versions", "libraries",    "assets", "runtime", "saves",   "mods",    "resourcepacks", "shaderpacks", "screenshots",
    "logs",     "crash-reports", "config", "backups", "exports", "downloads", "natives",     "datapacks"};

// Letter case is ignored, so "Mods" and "MODS" are known folders too.
bool is_known_folder(std::string_view name) {
    for (auto k : known_folders)
        if (iequals_ascii(name, k)) return true;
    return false;
}

// The entries of a folder; unreadable entries and a folder that cannot be listed give none.
std::vector<fs::path> list(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // An error while advancing ends the listing; the entries gathered before it are still
    // returned.
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

void remove_if_empty(const fs::path& folder) {
    std::error_code ec;
    // Only an empty folder is removed, so twins left behind by a merge stay where they were.
    if (is_real_dir(folder) && fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

// A folder X whose ".minecraft" holds "versions" (a game root copied one level too deep); both
// the ".minecraft" and its "versions" must be real folders, not links into another game folder.
bool holds_nested_root(const fs::path& folder) {
    return is_real_dir(folder / ".minecraft") && is_real_dir(folder / ".minecraft" / "versions");
}

void lift(const fs::path& nested, const fs::path& root) {
    // Merging comes first; the nested folder goes only if the merge left nothing in it.
    merge_dir_into(nested, root);
    remove_if_empty(nested);
}

}  // namespace

bool dir_has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator{};
}

fs::path resolve_game_dir(const fs::path& root, std::string_view id, std::string_view isolation) {
    const fs::path version = root / "versions" / std::string(id);
    if (isolation == "shared") return root;
    if (isolation == "isolated") return version;
    // With "auto", a jar in versions/1.20/mods picks versions/1.20 even when root/saves holds
    // worlds.
    if (dir_has_entries(version / "mods") || dir_has_entries(version / "saves")) return version;
    if (dir_has_entries(root / "mods") || dir_has_entries(root / "saves")) return root;
    return version;
}

bool is_protected_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path canon = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    // A path that cannot be resolved counts as protected, as does the file-system root itself.
    if (ec || canon == canon.root_path()) return true;
    if (auto home = platform::home_dir()) {
        const fs::path h = fs::weakly_canonical(*home, ec);
        if (!ec && path_within(h, canon)) return true;  // the home folder or above it
    }
    return false;
}

bool looks_like_game_root(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return false;
    if (is_protected_folder(root)) return false;
    // Either marker is enough; the entry scan below runs only without them.
    if (is_real_dir(root / "versions") || is_real_file(root / "launcher_profiles.json")) return true;
    const auto entries = list(root);
    // An empty folder is not a game root.
    if (entries.empty()) return false;
    for (const auto& e : entries) {
        const std::string name = e.filename().native();
        // One loose file or link among the entries refuses the whole folder.
        if (!is_real_dir(e)) return false;
        if (name == ".minecraft" || is_known_folder(name)) continue;
        if (!holds_nested_root(e)) return false;
    }
    return true;
}

void merge_dir_into(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // The target is made first so the renames below have a parent folder.
    fs::create_directories(target, ec);
    for (const auto& entry : list(source)) {
        const fs::path t = target / entry.filename();
        if (is_real_dir(entry)) {
            // A target that is a file or link of the same name is left alone, and so is this
            // source folder.
            if (exists_no_follow(t)) {
                if (is_real_dir(t)) {
                    merge_dir_into(entry, t);
                    remove_if_empty(entry);
                }
                continue;
            }
            fs::rename(entry, t, ec);
            // A failed rename, as across file systems, falls back to merging entry by entry and
            // removing the emptied source.
            if (ec) {
                merge_dir_into(entry, t);
                remove_if_empty(entry);
            }
            continue;
        }
        if (exists_no_follow(t)) continue;  // the file already in the target wins
        fs::rename(entry, t, ec);
        if (!ec) continue;
        // Another file system: copy (a link as a link), then remove the original.
        std::error_code copy_ec;
        if (fs::is_symlink(fs::symlink_status(entry, copy_ec))) fs::copy_symlink(entry, t, copy_ec);
        else fs::copy_file(entry, t, fs::copy_options::none, copy_ec);
        // The original goes only after a successful copy, so a failed copy loses nothing.
        if (!copy_ec) fs::remove(entry, copy_ec);
    }
}

void move_stray_worlds(const fs::path& folder, const fs::path& saves) {
    for (const auto& entry : list(folder)) {
        if (!is_real_dir(entry)) continue;
        const std::string name = utf8_lossy(entry.filename().native());
        // Hidden folders and game folder names are skipped, so ".minecraft" or "saves" itself is
        // never moved.
        if (name.starts_with('.') || is_known_folder(name)) continue;
        if (!is_real_file(entry / "level.dat")) continue;
        std::error_code ec;
        fs::create_directories(saves, ec);
        const fs::path t = saves / entry.filename();
        // A world of that name already in "saves" wins; the stray one stays.
        if (!exists_no_follow(t)) fs::rename(entry, t, ec);
    }
}

namespace {

// JSON files with these names, compared in small letters, are never taken as a version's document.
constexpr std::array<std::string_view, 5> never_adopted = {"manifest.json", "modrinth.index.json", "mmc-pack.json",
                                                           "quarn-pack.json", "install_profile.json"};

void adopt_version_json(const fs::path& version_dir) {
    const std::string raw_name = version_dir.filename().native();
    const fs::path own = version_dir / (raw_name + ".json");
    // Any entry already at "<name>.json", even a link, stops the adoption.
    if (is_real_file(own) || exists_no_follow(own)) return;
    for (const auto& entry : list(version_dir)) {
        const std::string file = entry.filename().native();
        if (!file.ends_with(".json") || !is_real_file(entry)) continue;
        const std::string lower = ascii_lower(file);
        bool skip = false;
        for (auto n : never_adopted) skip = skip || lower == n;
        if (skip) continue;
        auto text = read_file(entry);
        if (!text || !is_valid_utf8(*text)) continue;
        auto parsed = parse_json(*text);
        if (!parsed || !parsed->is_object()) continue;
        json& doc = *parsed;
        // A candidate needs at least one of these members; other JSON files are passed over.
        if (!doc.contains("mainClass") && !doc.contains("inheritsFrom") && !doc.contains("libraries")) continue;

        std::string stem = file;
        while (stem.ends_with(".json")) stem.resize(stem.size() - 5);
        doc["id"] = utf8_lossy(raw_name);
        // The new file is written before the old one is removed; when writing fails, nothing else
        // changes and no other candidate is tried.
        if (!write_file_atomic(own, doc.dump(2, ' ', false, json::error_handler_t::replace))) return;
        std::error_code ec;
        fs::remove(entry, ec);
        const fs::path jar = version_dir / (stem + ".jar");
        const fs::path own_jar = version_dir / (raw_name + ".jar");
        if (is_real_file(jar) && !exists_no_follow(own_jar)) fs::rename(jar, own_jar, ec);
        // Only the first usable candidate in listing order is adopted.
        return;
    }
}

}  // namespace

void normalize_game_root(const fs::path& root) {
    // An exception stops the tidying at that step; the steps already done stay done.
    try {
        if (!looks_like_game_root(root)) return;
        // The root's own ".minecraft" is lifted before the sibling copies, and worlds are moved
        // only after all lifting.
        if (is_real_dir(root / ".minecraft")) lift(root / ".minecraft", root);
        for (const auto& entry : list(root)) {
            if (!is_real_dir(entry)) continue;
            if (holds_nested_root(entry)) lift(entry / ".minecraft", root);
        }
        move_stray_worlds(root, root / "saves");
        for (const auto& version : list(root / "versions")) {
            if (!is_real_dir(version)) continue;
            if (is_real_dir(version / ".minecraft")) lift(version / ".minecraft", root);
            move_stray_worlds(version, version / "saves");
            adopt_version_json(version);
        }
    } catch (...) {
        // Best effort: a step that fails is skipped, and nothing is reported.
    }
}

}  // namespace quarn
