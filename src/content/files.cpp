#include "content/files.hpp"
#include "content/worlds.hpp"

#include <utility>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "catalog/unicode.hpp"
#include "content/commands.hpp"
#include "content/icon_size.hpp"
#include "content/metadata.hpp"
#include "content/mod_cache.hpp"
#include "game/game_dir.hpp"
#include "platform/desktop.hpp"
#include "platform/file_stamp.hpp"
#include "platform/rename.hpp"
#include "util/events.hpp"
#include "util/failure.hpp"
#include "util/parallel.hpp"
#include "util/paths.hpp"
#include "util/staging.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// Path parts from the page joined under `base`: a part that holds ".." anywhere ("a..b" too)
// and any refusal of the safe join are "非法路径".
Result<fs::path> join_parts(const install::GameRoot& root, const fs::path& base, const std::vector<std::string>& parts) {
    std::string rel;
    for (const auto& part : parts) {
        if (part.find("..") != std::string::npos) return fail("非法路径");
        if (part.empty()) continue;
        if (!rel.empty()) rel += '/';
        rel += part;
    }
    if (rel.empty()) {
        QUARN_TRY(check_contained(root.path(), base));
        return base;
    }
    auto joined = safe_join(base, rel);
    if (!joined) return fail("非法路径");
    QUARN_TRY(check_contained(root.path(), *joined));
    return *joined;
}

}  // namespace

Result<void> create_and_open(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("无法创建文件夹：" + path_text(folder) + " -> " + system_error_text(ec.value()));
    if (auto err = platform::open_in_file_manager(folder)) return fail(*err);
    return {};
}

namespace {

std::string strip_all(std::string s, std::string_view suffix) {
    while (s.size() > suffix.size() && s.ends_with(suffix)) s.resize(s.size() - suffix.size());
    if (s == suffix) s.clear();
    return s;
}

// What the listing keeps of an entry beside it until the entries are sorted.
struct Candidate {
    std::string native;  // the name on disk
    platform::FileStamp stamp;                  // as the listing found the file
    bool lent = false;    // a jar whose record was taken from the cache (by `stamp`)
    bool stored = false;  // a jar read now, its icon lent to the cache (by `stamp`)
    std::string lent_sha1;
    bool lent_unnamed = false;  // its metadata names nothing: the name shown is the file's
};

// The entry of one folder item by the kind's rule; nothing when the kind does not list it. A
// FIFO, socket or device is never opened: its name goes to `skipped`. The file system was asked
// once: the type, size and time shown and the stamp the mods cache knows a jar by come from
// that one answer.
std::optional<std::pair<FileEntry, Candidate>> start_entry(platform::FolderItem& item, std::string_view kind,
                                                           std::vector<std::string>& skipped) {
    if (!item.facts) return std::nullopt;
    const platform::FileFacts& facts = *item.facts;
    FileEntry e;
    e.file_name = utf8_lossy(item.name);
    // A world still being unpacked or copied is not one yet.
    if (is_staging_name(e.file_name)) return std::nullopt;
    if (facts.type != fs::file_type::directory && facts.type != fs::file_type::regular) {
        skipped.push_back(std::move(e.file_name));
        return std::nullopt;
    }
    e.enabled = true;
    e.is_dir = facts.type == fs::file_type::directory;
    if (!e.is_dir) e.size = facts.stamp.size;
    if (facts.stamp.modified_ns > 0) e.modified = static_cast<std::uint64_t>(facts.stamp.modified_ns / 1'000'000'000);
    if (kind == "mods") {
        if (!e.file_name.ends_with(".jar") && !e.file_name.ends_with(".jar.disabled")) return std::nullopt;
        e.enabled = e.file_name.ends_with(".jar");
    } else if (kind == "saves") {
        if (!e.is_dir) return std::nullopt;
        e.name = e.file_name;
    } else {
        if (!e.is_dir && !e.file_name.ends_with(".zip")) return std::nullopt;
        e.name = strip_all(e.file_name, ".zip");
    }
    return std::pair(std::move(e), Candidate{std::move(item.name), facts.stamp});
}

// The shown name of a mod: its metadata's, else its file name without ".disabled" and ".jar";
// control and direction characters (a line break, ESC, U+202E) are never shown.
void name_unnamed(FileEntry& e) {
    drop_control_chars(e.name);
    if (e.name.empty()) e.name = without_control_chars(strip_all(strip_all(e.file_name, ".disabled"), ".jar"));
}

// The entry as the list shows it: names, versions and descriptions come from outside (a jar's
// metadata, a pack's description, a folder's name) and are shown without control or direction
// characters (NUL, ESC, U+202E); a line break in a description reads as the blank the page
// would show for it.
void make_shown(FileEntry& e) {
    drop_control_chars(e.name);
    drop_control_chars(e.version);
    if (e.description.find_first_of("\r\n\t") != std::string::npos)
        for (const char* brk : {"\r\n", "\n", "\r", "\t"}) e.description = replace_all(e.description, brk, " ");
    drop_control_chars(e.description);
}

// A jar's name, version, description and icon from the cache, while the jar is unchanged and
// its metadata was read; false leaves the entry and the cache's record as they were.
bool fill_mod_from_cache(FileEntry& e, Candidate& c, ModCache& cache) {
    if (e.is_dir) return false;
    auto known = cache.take(c.stamp, ModCache::Take::with_meta);
    if (!known) return false;
    e.name = std::move(known->name);
    e.version = std::move(known->version);
    e.description = std::move(known->description);
    e.icon = std::move(known->icon);
    // A record written before icons were bounded may hold a larger one.
    constexpr std::size_t kShownIconUrl = std::string_view("data:image/png;base64,").size() + (kShownIconBytes + 2) / 3 * 4;
    if (e.icon && e.icon->size() > kShownIconUrl) e.icon.reset();
    c.lent = true;
    c.lent_sha1 = std::move(known->sha1);
    c.lent_unnamed = e.name.empty();
    name_unnamed(e);
    return true;
}

// A jar's name, version, description and icon read from the jar and recorded (with the hash
// the cache already knew).
void fill_mod(const fs::path& jar, FileEntry& e, Candidate& c, ModCache* cache) {
    const auto stamp = cache && !e.is_dir ? std::optional(c.stamp) : std::nullopt;
    auto known = stamp ? cache->take(*stamp) : std::nullopt;
    // A folder named like a jar has nothing to read; a jar is opened on what the listing saw.
    if (!e.is_dir) read_mod_meta(jar, c.stamp.size, e);
    if (!stamp) return;
    CachedMod m = known.value_or(CachedMod{});  // a hash already known stays
    m.has_meta = true;
    m.name = e.name;
    m.version = e.version;
    m.description = e.description;
    m.icon = std::exchange(e.icon, std::nullopt);  // comes back once the cache is written
    cache->store(*stamp, std::move(m));
    c.stored = true;
}

// What is read from inside the entry (archives, world folders): the slow part, done in parallel.
void fill_entry(const fs::path& folder, FileEntry& e, Candidate& c, std::string_view kind, ModCache* cache) {
    const fs::path path = folder / c.native;
    if (kind == "mods") {
        fill_mod(path, e, c, cache);
        name_unnamed(e);
    } else if (kind == "saves") {
        e.size = dir_size(path);
        std::size_t packs = 0;
        std::error_code ec;
        for (fs::directory_iterator it(path / "datapacks", ec), end; !ec && it != end; it.increment(ec)) ++packs;
        e.description = packs > 0 ? "本地世界存档 · 已装 " + std::to_string(packs) + " 个数据包" : "本地世界存档";
        if (auto t = fs::last_write_time(path / "level.dat", ec); !ec && unix_seconds(t) > 0) e.modified = unix_seconds(t);
        if (auto icon = read_small_file(path / "icon.png", kIconLimit); icon && png_decodes(*icon))
            e.icon = png_data_url(*icon);
    } else if (kind == "resourcepacks") {
        read_pack_meta(path, e.is_dir, e);
    }
}

}  // namespace

Result<install::InstanceHandle> open_content_instance(std::string_view root_text, std::string_view id,
                                                      install::RootUse use) {
    const install::GameRoot root = QUARN_TRY(install::open_root(root_text, use));
    return install::open_instance(root, id, "auto");
}

Result<std::string_view> kind_dir(std::string_view kind) {
    for (std::string_view k : {"mods", "resourcepacks", "shaderpacks", "saves"})
        if (kind == k) return k;
    return fail("未知类型");
}

Result<void> check_file_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos || name.find_first_of("/\\") != std::string_view::npos)
        return fail("非法文件名");
    QUARN_TRY(check_no_control_chars(name));
    return {};
}

Result<fs::path> content_file(const install::InstanceHandle& inst, std::string_view rel, std::string_view name) {
    QUARN_TRY(check_file_name(name));
    const fs::path folder = QUARN_TRY(inst.game_folder(rel));
    auto path = safe_join(folder, name);
    if (!path) return fail("非法文件名");
    // The name itself is one part that the commands rename or remove: a link there is acted on
    // as the link, never followed.
    return *path;
}

Error op_error(const std::error_code& ec) { return Error{"操作失败（游戏是否在运行？）: " + system_error_text(ec.value())}; }

std::uint64_t unix_seconds(fs::file_time_type t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::file_clock::to_sys(t).time_since_epoch())
                       .count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const auto st = it->symlink_status(e);
        if (e || !fs::is_regular_file(st)) continue;
        const auto size = it->file_size(e);
        if (!e) total += size;
    }
    return total;
}

Result<std::vector<FileEntry>> list_entries(const install::InstanceHandle& inst, std::string_view kind,
                                            std::vector<std::string>* skipped) {
    // The entries are made in the vector that is answered, sorted in place at the end; what
    // only the listing needs of each stands beside it in `items`.
    std::vector<FileEntry> entries;
    std::vector<Candidate> items;
    std::vector<std::string> special;
    const fs::path folder = QUARN_TRY(inst.game_folder(kind));
    auto listed = QUARN_TRY(folder_facts(folder));
    entries.reserve(listed.size());
    items.reserve(listed.size());
    for (auto& item : listed)
        if (auto c = start_entry(item, kind, special)) {
            entries.push_back(std::move(c->first));
            items.push_back(std::move(c->second));
        }
    listed = {};
    if (skipped) *skipped = std::move(special);

    // Opening archives is the slow part: a few workers take the entries one by one. What they
    // read of each jar is kept for the next listing, and the jars the cache answers for are
    // filled here first, so that a listing of unchanged jars starts no worker.
    std::optional<ModCache> cache;
    if (kind == "mods") cache.emplace(folder);
    ModCache* known = cache ? &*cache : nullptr;
    std::vector<std::size_t> todo;
    todo.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!known || !fill_mod_from_cache(entries[i], items[i], *known)) todo.push_back(i);
    // Each worker costs about what reading a dozen jars does (its buffers faulted in, its caches
    // cold, and every worker's reads contending), so jars are shared out at least 80 a worker: a
    // first listing of a few hundred takes as long as with a worker on every core, for a fifth
    // less processor time. World folders are walked by as many workers as there are cores.
    const std::size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const std::size_t workers = kind == "mods" ? std::clamp<std::size_t>((todo.size() + 79) / 80, 1, cores) : cores;
    parallel_for(todo.size(), workers, [&](std::size_t i) { fill_entry(folder, entries[todo[i]], items[todo[i]], kind, known); });
    if (cache) {
        // The records taken go back only when the cache is written again. Icons move into the
        // cache to be written and move back out after, never copied.
        if (cache->needs_save())
            for (std::size_t i = 0; i < items.size(); ++i)
                if (const Candidate& c = items[i]; c.lent) {
                    FileEntry& e = entries[i];
                    cache->give_back(c.stamp, CachedMod{true, c.lent_unnamed ? std::string() : e.name, e.version,
                                                        e.description, std::exchange(e.icon, std::nullopt), c.lent_sha1});
                }
        cache->save();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (const Candidate& c = items[i]; (c.lent || c.stored) && !entries[i].icon)
                if (auto back = cache->take(c.stamp)) entries[i].icon = std::move(back->icon);
    }
    items = {};

    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(catalog::unicode_lower(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each entry goes to its place by following the cycles of the order: position `k` takes
    // the entry that sorted there, which takes the one that sorted to its own place, and so on.
    std::vector<bool> placed(entries.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (placed[k]) continue;
        FileEntry held = std::move(entries[k]);
        std::size_t at = k;
        while (keys[at].second != k) {
            entries[at] = std::move(entries[keys[at].second]);
            placed[at] = true;
            at = keys[at].second;
        }
        entries[at] = std::move(held);
        placed[at] = true;
    }
    for (auto& e : entries) make_shown(e);
    return entries;
}

Result<std::vector<FileEntry>> list_files(App& app, FsText root, FsText id, std::string kind) {
    const std::string_view k = QUARN_TRY(kind_dir(kind));
    // The root is tidied first (a nested ".minecraft" lifted, loose worlds moved), then the game
    // directory is decided on what that left; a refused name tidies nothing.
    QUARN_TRY(open_content_instance(root.text, id.text, install::RootUse::read));
    const install::GameRoot game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::read));
    normalize_game_root(game_root.path());
    const install::InstanceHandle inst = QUARN_TRY(install::open_instance(game_root, id.text, "auto"));
    std::vector<std::string> skipped;
    auto entries = list_entries(inst, k, &skipped);
    for (const auto& name : skipped) emit_log(app, "warn", "已跳过「" + name + "」：不是普通文件");
    return entries;
}

Result<std::string> toggle_mod(FsText root, FsText id, FsText file_name) {
    QUARN_TRY(check_file_name(file_name.text));
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text));
    const fs::path from = QUARN_TRY(content_file(inst, "mods", file_name.text));
    const std::string& name = file_name.text;
    std::string new_name = name.ends_with(".disabled") ? name.substr(0, name.size() - 9) : name + ".disabled";
    if (new_name.empty()) return fail("非法文件名");
    const fs::path to = from.parent_path() / new_name;
    // Never over another file: a.jar switched on while a.jar is also there stays as it is.
    if (auto ec = platform::rename_no_replace(from, to)) {
        if (ec == std::errc::file_exists) return fail("操作失败：已有同名文件「" + new_name + "」，未做更改");
        return std::unexpected(op_error(ec));
    }
    return new_name;
}

Result<void> delete_file(FsText root, FsText id, std::string kind, FsText file_name) {
    const std::string_view k = QUARN_TRY(kind_dir(kind));
    QUARN_TRY(check_file_name(file_name.text));
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text));
    const fs::path path = QUARN_TRY(content_file(inst, k, file_name.text));
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return fail("删除失败：" + system_error_text(ENOENT));
    // A link goes alone; what it points to stays.
    if (fs::is_directory(st)) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return fail("删除失败：" + system_error_text(ec.value()));
    return {};
}

Result<void> open_folder(FsText root_text, PathArgs parts) {
    const install::GameRoot root = QUARN_TRY(install::open_root(root_text.text, install::RootUse::game));
    std::vector<std::string> texts;
    for (auto& p : parts) texts.push_back(std::move(p.text));
    const fs::path folder = QUARN_TRY(join_parts(root, root.path(), texts));
    return create_and_open(folder);
}

Result<void> open_instance_dir(FsText root, FsText id, std::optional<FsText> sub) {
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text));
    std::vector<std::string> parts;
    if (sub && !sub->text.empty()) parts.push_back(sub->text);
    const fs::path folder = QUARN_TRY(join_parts(inst.root(), inst.game_dir(), parts));
    return create_and_open(folder);
}

Result<std::uint64_t> import_local_files(FsText root, FsText id, std::string kind, PathArgs paths) {
    const std::string_view k = QUARN_TRY(kind_dir(kind));
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text));
    const fs::path dest = QUARN_TRY(inst.game_folder(k));
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return fail("无法创建文件夹：" + path_text(dest) + " -> " + system_error_text(ec.value()));
    std::uint64_t copied = 0;
    for (const auto& p : paths) {
        const fs::path source(p.text);
        const std::string name = source.filename().native();
        if (name.empty() || !fs::is_regular_file(source, ec)) continue;
        auto target = safe_join(dest, name);
        if (!target) continue;
        QUARN_TRY(check_contained(inst.root().path(), *target));
        // Written whole: a copy that fails leaves the file that was there.
        QUARN_TRY(copy_file_whole(source, *target));
        ++copied;
    }
    QUARN_TRY(none_imported(copied, paths));
    return copied;
}

Result<void> none_imported(std::uint64_t copied, const PathArgs& paths) {
    if (copied > 0 || paths.empty()) return {};
    const std::string first = clip_text(path_text(fs::path(paths.front().text).filename()), 40);
    const std::string which = paths.size() == 1 ? "「" + first + "」" : "所选的 " + std::to_string(paths.size()) + " 项";
    return fail("没有导入任何文件：" + which + "不存在或不是文件", ErrorKind::not_found);
}

}  // namespace quarn::content
