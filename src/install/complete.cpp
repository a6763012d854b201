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
    for (const auto& folder : folders)
        if (auto ok = check_contained(root, folder); !ok) return ok;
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
    fs::path copy;  // empty unless the index asks for copies by name
};

// The asset index's objects, each placed under the objects folder and, when the index asks
// for copies, under the copy folder. Any name or hash that would leave its folder refuses the
// whole index before anything is fetched.
Result<std::vector<AssetObject>> place_assets(const json& index, const fs::path& objects, const fs::path* copy_dir) {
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
        if (copy_dir) {
            auto copy = safe_join(*copy_dir, name);
            if (!copy) return fail("资源索引中的文件名不合法: " + copy.error().message);
            a.copy = std::move(*copy);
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

Result<AssetIndexRef> asset_index_ref(const fs::path& root, const json& asset_index) {
    std::string asset_id = meta::text_member(asset_index, "id").value_or("legacy");
    auto index_path = safe_join(root / "assets" / "indexes", asset_id + ".json");
    if (!index_path) return fail("资源索引名称不合法: " + asset_id);
    return AssetIndexRef{std::move(asset_id), record_item(asset_index, std::move(*index_path))};
}

Result<void> complete_assets(App& app, const fs::path& root, std::string_view id, const AssetIndexRef& ref,
                             std::string_view source) {
    const std::string& asset_id = ref.id;
    if (!file_is_valid(ref.item))
        if (auto r = download_file(ref.item, source); !r) return r;

    auto text = read_file(ref.item.path);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_json(*text);
    if (!parsed) return std::unexpected(parsed.error());
    const json& index = *parsed;

    const auto flag = [&](const char* key) {
        auto it = index.is_object() ? index.find(key) : index.end();
        return index.is_object() && it != index.end() && it->is_boolean() && it->get<bool>();
    };
    const bool mapped = flag("map_to_resources"), virt = flag("virtual");
    std::optional<fs::path> copy_dir;
    if (mapped) copy_dir = meta::version_dir(root, id) / "resources";
    else if (virt) {
        auto dir = safe_join(root / "assets" / "virtual", asset_id);
        if (!dir) return fail("资源索引名称不合法: " + asset_id);
        copy_dir = std::move(*dir);
    }

    auto assets = place_assets(index, root / "assets" / "objects", copy_dir ? &*copy_dir : nullptr);
    if (!assets) return std::unexpected(assets.error());
    std::vector<DownloadItem> items;
    items.reserve(assets->size());
    for (const auto& a : *assets) {
        // The object's name is its SHA-1, so its content is checked, not only its length.
        items.push_back({std::string(endpoints::mojang_resources) + "/" + a.hash.substr(0, 2) + "/" + a.hash, a.object,
                         a.hash, a.size});
    }
    std::vector<fs::path> copies;
    for (const auto& a : *assets)
        if (!a.copy.empty()) copies.push_back(a.copy.parent_path());
    if (auto ok = check_targets_contained(root, items, copies); !ok) return ok;
    emit_log(app, "dim", "校验资源文件（共 " + std::to_string(items.size()) + " 项）");
    if (auto r = download_all(app, "assets", "下载资源文件", unique_targets(std::move(items)), source, 32); !r) return r;

    for (const auto& a : *assets) {
        if (a.copy.empty() || exists_no_follow(a.copy)) continue;
        // Thousands of small copies: written whole, but without a flush to disk for each.
        auto bytes = read_file(a.object);
        if (!bytes) continue;
        if (auto copy = TempFile::create(a.copy); copy && copy->write(*bytes)) (void)copy->commit();
    }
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

Result<json> complete_version(App& app, const fs::path& root, std::string_view id, std::string_view source) {
    auto doc = meta::resolve_version(root, id);
    if (!doc) return doc;
    auto in_use = use_instance(root, id);
    if (!in_use) return std::unexpected(in_use.error());
    const auto held = lock_version(root, id);

    const std::string jar = meta::text_member(*doc, "jar").value_or(std::string(id));
    if (auto ok = meta::check_version_id(jar); !ok) return std::unexpected(ok.error());
    std::optional<InstanceMark> jar_in_use;
    if (jar != id) {
        auto mark = use_instance(root, jar);
        if (!mark) return std::unexpected(mark.error());
        jar_in_use.emplace(std::move(*mark));
    }
    std::vector<DownloadItem> items;
    if (auto dl = doc->find("downloads"); dl != doc->end() && dl->is_object())
        if (auto client = dl->find("client"); client != dl->end() && client->is_object())
            items.push_back(record_item(*client, meta::version_dir(root, jar) / (jar + ".jar")));

    auto libs = meta::resolve_libraries(*doc, root / "libraries");
    if (!libs) return std::unexpected(libs.error());
    for (const auto& lib : *libs)
        if (lib.url) items.push_back({*lib.url, lib.path, lib.sha1, lib.size});

    // Every place is known before anything is fetched, so a document that names a path
    // outside the root is refused without a single download.
    std::optional<AssetIndexRef> index;
    if (auto ai = doc->find("assetIndex"); ai != doc->end()) {
        auto ref = asset_index_ref(root, *ai);
        if (!ref) return std::unexpected(ref.error());
        index = std::move(*ref);
    }

    if (auto ok = check_targets_contained(root, items, {natives_dir(root, id)}); !ok) return std::unexpected(ok.error());
    emit_log(app, "dim", "校验游戏本体与依赖库（共 " + std::to_string(items.size()) + " 项）");
    if (auto r = download_all(app, "libraries", "下载依赖库", unique_targets(std::move(items)), source, 16); !r)
        return std::unexpected(r.error());
    if (index)
        if (auto r = complete_assets(app, root, id, *index, source); !r) return std::unexpected(r.error());

    extract_natives(root, id, *doc);
    return doc;
}

}  // namespace quarn::install
