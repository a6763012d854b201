#include "install/complete.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "install/instance_handle.hpp"
#include "meta/libraries.hpp"
#include "meta/version_json.hpp"
#include "util/download.hpp"
#include "util/endpoints.hpp"
#include "util/events.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

fs::path natives_dir(const fs::path& root, std::string_view id) { return meta::version_dir(root, id) / "natives"; }

namespace {

// Completions of one version run one at a time (an installation and a launch may both ask),
// so the second finds the first one's files in place instead of fetching them again.
std::unique_lock<std::mutex> lock_version(const fs::path& root, std::string_view id) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    auto key = fs::weakly_canonical(root, ec).string();
    if (ec) key = root.string();
    key += '\n';
    key += id;
    std::mutex* m;
    {
        std::lock_guard guard(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock(*m);
}

DownloadItem record_item(const json& record, fs::path path) {
    return DownloadItem{meta::text_member(record, "url").value_or(""), std::move(path),
                        meta::text_member(record, "sha1"), meta::size_member(record, "size")};
}

// One download per target: the same asset object under two names, or two libraries that
// resolve to one file, would otherwise be fetched twice at the same time.
std::vector<DownloadItem> unique_targets(std::vector<DownloadItem> items) {
    std::set<fs::path> seen;
    std::vector<DownloadItem> out;
    out.reserve(items.size());
    for (auto& item : items)
        if (seen.insert(item.path).second) out.push_back(std::move(item));
    return out;
}

// No file is written through a symbolic link that leads out of the root: each folder that
// will receive a download, a copy or a native library is checked once.
Result<void> check_targets_contained(const fs::path& root, const std::vector<DownloadItem>& items,
                                     const std::vector<fs::path>& more_folders) {
    std::set<fs::path> folders(more_folders.begin(), more_folders.end());
    for (const auto& item : items) folders.insert(item.path.parent_path());
    for (const auto& folder : folders) QUARN_TRY(check_contained(root, folder));
    return {};
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

struct AssetObject {
    std::string hash;
    std::optional<std::uint64_t> size;
    fs::path object;
    std::vector<fs::path> copies;  // none unless the index asks for copies by name
};

// The asset index's objects, each placed under the objects folder and, when the index asks
// for copies, under each copy folder. Any name or hash that would leave its folder refuses the
// whole index before anything is fetched.
Result<std::vector<AssetObject>> place_assets(const json& index, const fs::path& objects,
                                              const std::vector<fs::path>& copy_dirs) {
    std::vector<AssetObject> out;
    auto it = index.is_object() ? index.find("objects") : index.end();
    if (!index.is_object() || it == index.end() || !it->is_object()) return out;
    for (const auto& [name, value] : it->items()) {
        const std::string hash = meta::text_member(value, "hash").value_or("");
        if (hash.size() < 2) continue;
        auto object = safe_join(objects, hash.substr(0, 2) + "/" + hash);
        if (!object || object->parent_path().parent_path() != objects)
            return fail("资源索引中的文件哈希不合法: " + hash);
        AssetObject a{hash, meta::size_member(value, "size"), std::move(*object), {}};
        for (const auto& dir : copy_dirs) {
            auto copy = safe_join(dir, name);
            if (!copy) return fail("资源索引中的文件名不合法: " + copy.error().message);
            a.copies.push_back(std::move(*copy));
        }
        out.push_back(std::move(a));
    }
    return out;
}

// The asset index of a document: its id ("legacy" when none) and where it is kept.
struct AssetIndexRef {
    std::string id;
    DownloadItem item;
};

// The index is kept, and copied out, under the name the game's arguments use for it.
Result<AssetIndexRef> asset_index_ref(const fs::path& root, const json& doc) {
    std::string asset_id = meta::asset_index_name(doc);
    auto index_path = safe_join(root / "assets" / "indexes", asset_id + ".json");
    if (!index_path) return fail("资源索引名称不合法: " + asset_id);
    return AssetIndexRef{std::move(asset_id), record_item(doc.at("assetIndex"), std::move(*index_path))};
}

// A copy of an asset object under its name: a second name of the same file where the file
// system allows it (the copies of an old version take no extra room), else a copy written whole.
void copy_asset(const fs::path& object, const fs::path& copy) {
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    fs::create_hard_link(object, copy, ec);
    if (!ec) return;
    auto bytes = read_file(object);
    if (!bytes) return;
    // Thousands of small copies: written whole, but without a flush to disk for each.
    if (auto file = TempFile::create(copy); file && file->write(*bytes)) (void)file->commit();
}

Result<void> complete_assets(Job& job, const fs::path& root, std::string_view id, const AssetIndexRef& ref,
                             std::string_view source) {
    const std::string& asset_id = ref.id;
    if (!file_is_valid(ref.item)) QUARN_TRY(download_file(ref.item, source));

    const std::string text = QUARN_TRY(read_file(ref.item.path));
    const json index = QUARN_TRY(parse_json(text));

    const auto flag = [&](const char* key) {
        auto it = index.is_object() ? index.find(key) : index.end();
        return index.is_object() && it != index.end() && it->is_boolean() && it->get<bool>();
    };
    // Old versions find their assets by name: the game is told the folder
    // assets/virtual/<index name> ("${game_assets}"), so that is where the copies go; an index
    // that maps them to resources also gets them in the version's "resources" folder.
    const bool mapped = flag("map_to_resources"), virt = flag("virtual");
    std::vector<fs::path> copy_dirs;
    if (mapped || virt) {
        auto dir = safe_join(root / "assets" / "virtual", asset_id);
        if (!dir) return fail("资源索引名称不合法: " + asset_id);
        copy_dirs.push_back(std::move(*dir));
    }
    if (mapped) copy_dirs.push_back(meta::version_dir(root, id) / "resources");

    const auto assets = QUARN_TRY(place_assets(index, root / "assets" / "objects", copy_dirs));
    std::vector<DownloadItem> items;
    items.reserve(assets.size());
    for (const auto& a : assets) {
        // The object's name is its SHA-1, so its content is checked, not only its length.
        items.push_back({std::string(endpoints::mojang_resources) + "/" + a.hash.substr(0, 2) + "/" + a.hash, a.object,
                         a.hash, a.size});
    }
    std::vector<fs::path> copy_folders;
    for (const auto& a : assets)
        for (const auto& copy : a.copies) copy_folders.push_back(copy.parent_path());
    QUARN_TRY(check_targets_contained(root, items, copy_folders));
    job.log(Level::dim, "校验资源文件（共 " + std::to_string(items.size()) + " 项）");
    QUARN_TRY(download_all(job, Task::assets, unique_targets(std::move(items)), source, 32));

    for (const auto& a : assets)
        for (const auto& copy : a.copies)
            if (!exists_no_follow(copy)) copy_asset(a.object, copy);
    return {};
}

// The last part of a member's name, with either separator.
std::string_view base_name(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_native_library(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (const char* ext : {".dll", ".so", ".dylib", ".jnilib"})
        if (lower.ends_with(ext)) return true;
    return false;
}

}  // namespace

void extract_natives(const fs::path& root, std::string_view id, const json& doc) {
    const fs::path folder = natives_dir(root, id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto libs = meta::resolve_libraries(doc, root / "libraries");
    if (!libs) return;
    for (const auto& lib : *libs) {
        if (!lib.native) continue;
        auto zip = ZipReader::open(lib.path);
        if (!zip) continue;
        for (const auto& entry : zip->entries()) {
            if (entry.name.starts_with("META-INF") || entry.name.ends_with('/') || !is_native_library(entry.name))
                continue;
            const std::string_view file = base_name(entry.name);
            auto out = safe_join(folder, file);
            if (file.empty() || !out || out->parent_path() != folder) continue;
            std::error_code size_ec;
            if (const auto len = fs::file_size(*out, size_ec); !size_ec && len == entry.size) continue;
            (void)zip->extract_to(entry, *out);
        }
    }
}

Result<json> complete_version(Job& job, const fs::path& root, std::string_view id, std::string_view source) {
    auto doc = meta::resolve_version(root, id);
    if (!doc) return doc;
    const auto in_use = QUARN_TRY(use_instance(root, id));
    const auto held = lock_version(root, id);

    const std::string jar = meta::text_member(*doc, "jar").value_or(std::string(id));
    QUARN_TRY(meta::check_version_id(jar));
    // A jar named by "jar" belongs to that version, which is in use as long as this one is.
    std::optional<InstanceMark> jar_in_use;
    if (jar != id) jar_in_use.emplace(QUARN_TRY(use_instance(root, jar)));
    std::vector<DownloadItem> items;
    if (auto dl = doc->find("downloads"); dl != doc->end() && dl->is_object())
        if (auto client = dl->find("client"); client != dl->end() && client->is_object()) {
            DownloadItem item = record_item(*client, meta::version_dir(root, jar) / (jar + ".jar"));
            // The client download is that of the version whose document states it. When "jar"
            // names another version, that version's jar is its own: it is fetched only when it is
            // missing, never replaced.
            if (meta::nearest_with(root, id, "downloads") == jar || !exists_no_follow(item.path))
                items.push_back(std::move(item));
        }

    for (const auto& lib : QUARN_TRY(meta::resolve_libraries(*doc, root / "libraries")))
        if (lib.url) items.push_back({*lib.url, lib.path, lib.sha1, lib.size});

    // Every place is known before anything is fetched, so a document that names a path
    // outside the root is refused without a single download.
    std::optional<AssetIndexRef> index;
    if (doc->contains("assetIndex")) index = QUARN_TRY(asset_index_ref(root, *doc));

    std::vector<fs::path> folders{natives_dir(root, id)};
    if (index) folders.push_back(index->item.path.parent_path());
    QUARN_TRY(check_targets_contained(root, items, folders));
    job.log(Level::dim, "校验游戏本体与依赖库（共 " + std::to_string(items.size()) + " 项）");
    QUARN_TRY(download_all(job, Task::libraries, unique_targets(std::move(items)), source, 16));
    if (index) QUARN_TRY(complete_assets(job, root, id, *index, source));

    extract_natives(root, id, *doc);
    return doc;
}

}  // namespace quarn::install
