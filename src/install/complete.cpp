#include "install/complete.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game/documents.hpp"
#include "game/endpoints.hpp"
#include "game/tasks.hpp"
#include "game/verified.hpp"
#include "install/asset_index.hpp"
#include "install/instance_handle.hpp"
#include "meta/libraries.hpp"
#include "meta/version_json.hpp"
#include "util/download.hpp"
#include "util/events.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/unpack.hpp"
#include "util/zip.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

fs::path natives_dir(const fs::path& root, std::string_view id) { return meta::version_dir(root, id) / "natives"; }

namespace {

// Completions of one version run one at a time (an installation and a launch may both ask),
// so the second finds the first one's files in place instead of fetching them again. The version
// is its real folder, whichever root or link it is reached through.
std::unique_lock<std::mutex> lock_version(const fs::path& root, std::string_view id) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    const fs::path folder = meta::version_dir(root, id);
    auto key = fs::weakly_canonical(folder, ec).string();
    if (ec) key = folder.string();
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
    return DownloadItem{text_member(record, "url").value_or(""), std::move(path),
                        text_member(record, "sha1"), size_member(record, "size")};
}

// One download per target: the same asset object under two names, or two libraries that
// resolve to one file, would otherwise be fetched twice at the same time.
std::vector<DownloadItem> unique_targets(std::vector<DownloadItem> items) {
    // The targets are built by one join, so equal paths have equal texts. The items are kept in
    // place (an asset index has tens of thousands): no second list is made.
    std::vector<char> keep(items.size());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) keep[i] = seen.insert(items[i].path.native()).second;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keep[i] && kept++ != i) items[kept - 1] = std::move(items[i]);
    items.resize(kept);
    return items;
}

// No file is written outside the root by name, nor through a link that leads to nothing: each
// folder that will receive a download, a copy or a native library is checked once.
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

// The folder of an object named by hexadecimal digits, as a number: its first two characters.
std::uint16_t hex_folder_code(std::string_view hash) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(hash[0]) << 8 | static_cast<unsigned char>(hash[1]));
}

// The place of an object: a hash of hexadecimal digits names it directly; anything else goes
// through the safe join and must stay two levels below the objects folder. Nothing for a hash
// that would leave it.
std::optional<fs::path> object_path(const fs::path& objects, std::string_view hash) {
    if (hash.size() < 2) return std::nullopt;
    if (all_hex_digits(hash)) {
        std::string text;
        text.reserve(objects.native().size() + 4 + hash.size());
        text.append(objects.native()).append("/").append(hash.substr(0, 2)).append("/").append(hash);
        return fs::path(std::move(text));
    }
    if (auto joined = safe_join(objects, std::string(hash.substr(0, 2)) + "/" + std::string(hash));
        joined && joined->parent_path().parent_path() == objects)
        return std::move(*joined);
    return std::nullopt;
}

// The text of the place of an object that has one, made in `text` (which each call uses again).
std::string_view object_text(const fs::path& objects, std::string_view hash, std::string& text) {
    if (all_hex_digits(hash)) {
        text.assign(objects.native()).append("/").append(hash.substr(0, 2)).append("/").append(hash);
        return text;
    }
    return text = object_path(objects, hash).value_or(fs::path()).native();
}

// The download of an object already placed. The object's name is its SHA-1, so its content is
// checked, not only its length.
DownloadItem asset_item(const fs::path& objects, std::string_view hash, std::optional<std::uint64_t> size) {
    // The address is made at its exact length: a batch holds tens of thousands of them.
    const std::string_view base = endpoints::mojang_resources;
    std::string url;
    url.reserve(base.size() + 2 + std::min<std::size_t>(hash.size(), 2) + hash.size());
    url.append(base).append("/").append(hash.substr(0, 2)).append("/").append(hash);
    return {std::move(url), object_path(objects, hash).value_or(fs::path()), std::string(hash), size};
}

// The asset index's objects with a hash, in place in the index and, only when the index asks for
// copies by name, the places of those copies beside them. Any name or hash that would leave its
// folder refuses the whole index before anything is fetched.
struct PlacedAssets {
    AssetIndex index;                           // its objects, each with a hash of two characters or more
    std::vector<std::vector<fs::path>> copies;  // one per object when there are copies, else none
    std::vector<fs::path> folders;              // of the objects, each once
    // What the index names that cannot be placed, left out and told in the log: objects without a
    // hash or with a size that is no size, and copies whose names no file system takes (the first
    // such name kept for the log).
    std::size_t unusable = 0, unnamed = 0;
    std::string first_unnamed;
};

// Whether the file system can name `p`: no part longer than 255 bytes, the whole shorter than
// 4096.
bool nameable(const fs::path& p) {
    if (p.native().size() >= 4096) return false;
    for (const auto& part : p)
        if (part.native().size() > 255) return false;
    return true;
}

Result<PlacedAssets> place_assets(AssetIndex index, const fs::path& objects, const std::vector<fs::path>& copy_dirs) {
    PlacedAssets out;
    if (!copy_dirs.empty()) out.copies.reserve(index.objects.size());
    std::size_t kept = 0;
    AssetIndex::HashText text;
    for (std::size_t i = 0; i < index.objects.size(); ++i) {
        const AssetIndex::Object& o = index.objects[i];
        const std::string_view hash = index.hash(o, text);
        if (hash.size() < 2 || o.ill_sized) {
            ++out.unusable;
            continue;
        }
        if (!o.hex && !all_hex_digits(hash) && !object_path(objects, hash)) return fail("资源索引中的文件哈希不合法: " + std::string(hash));
        if (!copy_dirs.empty()) {
            std::vector<fs::path> copies;
            for (const auto& dir : copy_dirs) {
                auto copy = safe_join(dir, index.name(i));
                if (!copy) return fail("资源索引中的文件名不合法: " + copy.error().message);
                if (!nameable(*copy)) {
                    if (out.unnamed++ == 0) out.first_unnamed = std::string(index.name(i));
                    continue;
                }
                copies.push_back(std::move(*copy));
            }
            out.copies.push_back(std::move(copies));
        }
        index.objects[kept++] = o;
    }
    index.objects.resize(kept);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(index.names);  // the copies have them now
    out.index = std::move(index);
    return out;
}

// Of the positions `todo` (ascending), the first of each place, in their order: objects of one
// hash share their place and are fetched once. An object whose hash is kept as its digest is told
// by its digest, without making its place (an index has tens of thousands of them); only the others
// (which the safe join may place where a digest's object lies) are told by the text of their place.
template <class PlaceOf>
std::vector<std::size_t> first_of_each_place(const AssetIndex& index, std::vector<std::size_t> todo, PlaceOf&& place_of) {
    const auto& files = index.objects;
    std::vector<char> drop(todo.size(), 0);
    std::unordered_map<std::string, std::size_t> other_places;  // of the objects not kept as their digest: the first
    std::string text;
    for (std::size_t k = 0; k < todo.size(); ++k)
        if (!files[todo[k]].hex) drop[k] = !other_places.try_emplace(std::string(place_of(todo[k], text)), k).second;
    {
        // The positions of the digests, ordered by digest then position: in each run of one digest,
        // all but the first are dropped.
        std::vector<std::uint32_t> by_digest;
        for (std::size_t k = 0; k < todo.size(); ++k)
            if (files[todo[k]].hex) by_digest.push_back(static_cast<std::uint32_t>(k));
        std::ranges::sort(by_digest, [&](std::uint32_t a, std::uint32_t b) {
            return std::pair(files[todo[a]].sha1, a) < std::pair(files[todo[b]].sha1, b);
        });
        for (std::size_t j = 0; j < by_digest.size(); ++j) {
            const std::size_t k = by_digest[j];
            if (j > 0 && files[todo[by_digest[j - 1]]].sha1 == files[todo[k]].sha1) {
                drop[k] = 1;
            } else if (!other_places.empty()) {
                // The same place as an object told by its text: the one that comes first is kept.
                if (const auto other = other_places.find(std::string(place_of(todo[k], text))); other != other_places.end())
                    drop[std::max(k, other->second)] = 1;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < todo.size(); ++k)
        if (!drop[k]) todo[kept++] = todo[k];
    todo.resize(kept);
    return todo;
}

// The folders of the objects named by hexadecimal digits, open (as paths only) while the objects
// are looked at, known by their two characters.
class ObjectFolders {
public:
    ObjectFolders(const fs::path& objects, const std::vector<fs::path>& folders) {
        for (const auto& folder : folders) {
            const std::string name = folder.filename().native();
            if (folder.parent_path() != objects || name.size() != 2 || !all_hex_digits(name)) continue;
            const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) open_.emplace_back(hex_folder_code(name), fd);
        }
        std::sort(open_.begin(), open_.end());
    }
    ~ObjectFolders() {
        for (const auto& [code, fd] : open_) ::close(fd);
    }
    ObjectFolders(const ObjectFolders&) = delete;
    ObjectFolders& operator=(const ObjectFolders&) = delete;

    // The open folder of an object; -1 where there is none (its path is walked whole).
    int of(std::string_view hash) const {
        if (hash.size() < 2 || !all_hex_digits(hash)) return -1;
        const std::uint16_t code = hex_folder_code(hash);
        const auto at = std::lower_bound(open_.begin(), open_.end(), std::pair(code, -1));
        return at != open_.end() && at->first == code ? at->second : -1;
    }

private:
    std::vector<std::pair<std::uint16_t, int>> open_;
};

// The asset index of a document: its id ("legacy" when none) and where it is kept.
struct AssetIndexRef {
    std::string id;
    DownloadItem item;
};

// The index is kept, and copied out, under the name the game's arguments use for it. It weighs at
// most its kind's cap: one declared larger is never fetched, and one without a size stops
// arriving there.
Result<AssetIndexRef> asset_index_ref(const fs::path& root, const json& doc) {
    std::string asset_id = meta::asset_index_name(doc);
    auto index_path = safe_join(root / "assets" / "indexes", asset_id + ".json");
    if (!index_path) return fail("资源索引名称不合法: " + asset_id);
    DownloadItem item = record_item(doc.at("assetIndex"), std::move(*index_path));
    item.max_size = document_rule(DocumentKind::asset_index).max_bytes;
    if (item.size) QUARN_TRY(check_asset_index_size(*item.size));
    return AssetIndexRef{std::move(asset_id), std::move(item)};
}

// Where a resolved document puts its files: the client jar of the version its "jar" names, the
// libraries, the asset index and the natives. A document that names a place outside the root,
// or one that cannot be named, is refused here, before anything is fetched or stored.
struct VersionPlaces {
    std::string jar;
    std::optional<DownloadItem> client;  // when the document gives its download
    std::vector<DownloadItem> libraries;
    std::optional<AssetIndexRef> index;
};

Result<VersionPlaces> version_places(const fs::path& root, std::string_view id, const json& doc) {
    VersionPlaces places;
    places.jar = text_member(doc, "jar").value_or(std::string(id));
    QUARN_TRY(meta::check_version_id(places.jar));
    const fs::path jar_path = meta::version_dir(root, places.jar) / (places.jar + ".jar");
    if (auto dl = doc.find("downloads"); dl != doc.end() && dl->is_object())
        if (auto client = dl->find("client"); client != dl->end() && client->is_object())
            places.client = record_item(*client, jar_path);
    for (const auto& lib : QUARN_TRY(meta::resolve_libraries(doc, root / "libraries")))
        if (lib.url) places.libraries.push_back({*lib.url, lib.path, lib.sha1, lib.size, std::nullopt, kUndeclaredLibraryCap});
    if (doc.contains("assetIndex")) places.index = QUARN_TRY(asset_index_ref(root, doc));

    std::vector<fs::path> folders{natives_dir(root, id), jar_path.parent_path()};
    if (places.index) folders.push_back(places.index->item.path.parent_path());
    QUARN_TRY(check_targets_contained(root, places.libraries, folders));
    return places;
}

// A copy of an asset object under its name: a second name of the same file where the file
// system allows it (the copies of an old version take no extra room), else a copy written whole.
// Why it could not be made, when it could not.
std::optional<std::string> copy_asset(const fs::path& object, const fs::path& copy) {
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    fs::create_hard_link(object, copy, ec);
    if (!ec) return std::nullopt;
    auto bytes = read_file(object);
    if (!bytes) return bytes.error().message;
    // Thousands of small copies: written whole, but without a flush to disk for each.
    auto file = TempFile::create(copy);
    if (!file) return file.error().message;
    if (auto r = file->write(*bytes); !r) return r.error().message;
    if (auto r = file->commit(); !r) return r.error().message;
    return std::nullopt;
}

// The asset index fetched when it is missing or damaged, read, and its objects and copies
// placed, every folder they go to checked: an index that names a place outside its folders is
// refused here, before any object is fetched.
Result<PlacedAssets> placed_assets(Job& job, const fs::path& root, std::string_view id, const AssetIndexRef& ref,
                                   const BatchOptions& options) {
    const std::string& asset_id = ref.id;
    sweep_stale_temps(ref.item.path);  // a download of it that was killed, whether or not it is fetched now
    // A body that is no index is refused before it is put in place, and the next address asked;
    // the index the check read is the one placed.
    std::optional<AssetIndex> fetched;
    const auto fetch = [&]() -> Result<void> {
        DownloadItem item = ref.item;
        item.check = downloaded_index_check(fetched);
        return download_file(item, job.source(), &job);
    };
    const bool valid = file_is_valid(ref.item, options.verified);
    if (!valid) QUARN_TRY(fetch());
    auto read = fetched ? Result<AssetIndex>(std::move(*fetched)) : read_asset_index_file(ref.item.path);
    // One in place that cannot be read as an index, when no digest vouched for its content, is
    // fetched again; one its digest names is the index the version names, whatever it holds.
    if (!read && valid && !ref.item.sha1) {
        QUARN_TRY(fetch());
        read = fetched ? Result<AssetIndex>(std::move(*fetched)) : read_asset_index_file(ref.item.path);
    }
    AssetIndex index = QUARN_TRY(std::move(read));
    // Old versions find their assets by name: the game is told the folder
    // assets/virtual/<index name> ("${game_assets}"), so that is where the copies go; an index
    // that maps them to resources also gets them in the version's "resources" folder.
    const bool mapped = index.mapped, virt = index.virt;
    std::vector<fs::path> copy_dirs;
    if (mapped || virt) {
        auto dir = safe_join(root / "assets" / "virtual", asset_id);
        if (!dir) return fail("资源索引名称不合法: " + asset_id);
        copy_dirs.push_back(std::move(*dir));
    }
    if (mapped) copy_dirs.push_back(meta::version_dir(root, id) / "resources");

    const fs::path objects = root / "assets" / "objects";
    PlacedAssets placed = QUARN_TRY(place_assets(std::move(index), objects, copy_dirs));
    // Each folder that receives an object or a copy is checked once. An object named by
    // hexadecimal digits lands in the folder of its first two, which is known without making its
    // path: a large index has tens of thousands of objects in at most 256 folders.
    std::vector<bool> hex_folders(1 << 16);  // by the two characters
    std::set<fs::path> folders;
    AssetIndex::HashText text;
    for (const auto& o : placed.index.objects) {
        const std::string_view hash = placed.index.hash(o, text);
        if (o.hex || all_hex_digits(hash))
            hex_folders[hex_folder_code(hash)] = true;
        else
            folders.insert(object_path(objects, hash)->parent_path());
    }
    for (std::size_t k = 0; k < hex_folders.size(); ++k)
        if (hex_folders[k]) folders.insert(fs::path(objects.native() + "/" + static_cast<char>(k >> 8) + static_cast<char>(k & 0xFF)));
    placed.folders.assign(folders.begin(), folders.end());
    for (const auto& of_one : placed.copies)
        for (const auto& copy : of_one) folders.insert(copy.parent_path());
    QUARN_TRY(check_targets_contained(root, {}, {folders.begin(), folders.end()}));
    return placed;
}

Result<void> complete_assets(Job& job, const fs::path& root, std::string_view id, const AssetIndexRef& ref,
                             const BatchOptions& options) {
    const PlacedAssets placed = QUARN_TRY(placed_assets(job, root, id, ref, options));
    const auto& [index, copies, folders, unusable, unnamed, first_unnamed] = placed;
    const auto& files = index.objects;
    const fs::path objects = root / "assets" / "objects";
    job.log(Level::dim, "校验资源文件（共 " + std::to_string(files.size()) + " 项）");
    if (unusable > 0)
        job.log(Level::warn, "资源索引中有 " + std::to_string(unusable) + " 项没有可用的哈希或大小，已跳过");
    if (unnamed > 0)
        job.log(Level::warn, "资源索引中有 " + std::to_string(unnamed) + " 个名称过长，无法按名称复制，已跳过（如 " +
                                 clip_middle(utf8_lossy(first_unnamed), 60) + "）");
    // The text of an object's place, made in `text` (which each call uses again).
    const auto place_of = [&](std::size_t i, std::string& text) {
        AssetIndex::HashText hash;
        return object_text(objects, index.hash(files[i], hash), text);
    };
    // What killed downloads and copies left goes first, that of the objects in place too: each
    // folder is listed once.
    {
        std::string text;
        sweep_stale_temps(folders, files.size(), [&](std::size_t i) { return place_of(i, text); });
        std::vector<const fs::path*> copy_places;
        for (const auto& of_one : copies)
            for (const auto& copy : of_one) copy_places.push_back(&copy);
        sweep_stale_temps(copy_places.size(), [&](std::size_t i) -> std::string_view { return copy_places[i]->native(); });
    }

    // An object in place costs a look at its stamp, by its name in its folder (each folder of
    // digits opened once); no item or path is made for it.
    const ObjectFolders open_folders(objects, folders);
    const auto check_of = [&](std::size_t i, std::string& text) {
        const AssetIndex::Object& o = files[i];
        thread_local AssetIndex::HashText buffer;  // the hash written out, while the object is checked
        const std::string_view hash = index.hash(o, buffer);
        return FileCheck{object_text(objects, hash, text), hash, o.sized ? std::optional(o.size) : std::nullopt, std::nullopt,
                         open_folders.of(hash)};
    };
    // Only the objects that are missing or wrong become download items, made again as each is
    // fetched, so the batch holds their positions, not the items: a large index would otherwise
    // hold every missing object's address and path at once. Objects of one hash share their
    // place and are fetched once.
    const auto item_of = [&](std::size_t i) {
        AssetIndex::HashText hash;
        return asset_item(objects, index.hash(files[i], hash), files[i].sized ? std::optional(files[i].size) : std::nullopt);
    };
    std::vector<std::size_t> todo = first_of_each_place(index, invalid_files(files.size(), check_of, 32, options),
                                                        [&](std::size_t i, std::string& text) { return place_of(i, text); });
    QUARN_TRY(download_all(job, Task::assets, todo.size(), [&](std::size_t k) { return item_of(todo[k]); }, 32, options));

    // The copies are made from the objects once they are all in place. One that cannot be made is
    // left out and does not stop the others; the log says how many, and why for the first.
    std::size_t failed = 0;
    std::string first_failure;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::string text;
        const fs::path object(std::string(place_of(i, text)));
        for (const auto& copy : copies[i])
            if (!exists_no_follow(copy))
                if (auto why = copy_asset(object, copy); why && failed++ == 0) first_failure = std::move(*why);
    }
    if (failed > 0)
        job.log(Level::warn, std::to_string(failed) + " 个资源文件无法按名称复制，已跳过：" + first_failure);
    return {};
}

// The events of work that runs ahead of its turn, held back until the work before it is done:
// log lines in order, and of each progress task only its latest count (in the place of its
// first). After `release` everything passes straight through, so the page sees one phase
// after the other even while they overlap. A count held carries the job's bytes as they are when
// it leaves, not as they were when it was held: the bytes the page is told never go back.
class HeldEvents final : public App {
public:
    HeldEvents(App& out, const Job& job) : out_(out), job_(job) {}

    void emit(std::string_view event, const json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        if (released_) return out_.emit(event, payload);
        try {
            if (event == "progress" && payload.is_object() && payload.contains("task"))
                for (auto& [name, held] : held_)
                    if (name == "progress" && held.is_object() && held.value("task", json()) == payload["task"]) {
                        held = payload;
                        return;
                    }
            held_.emplace_back(std::string(event), payload);
        } catch (...) {
        }
    }
    void request_exit() noexcept override { out_.request_exit(); }

    void release() {
        std::lock_guard lock(mutex_);
        const auto received = job_.received();
        for (auto& [name, payload] : held_) {
            if (received && name == "progress" && payload.is_object() && payload.contains("bytes")) {
                payload["bytes"] = received->first;
                payload["rate"] = received->second;
            }
            out_.emit(name, payload);
        }
        held_.clear();
        released_ = true;
    }

private:
    App& out_;
    const Job& job_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, json>> held_;
    bool released_ = false;
};

// The record of the version's files whose SHA-1 was checked (see game/verified.hpp).
constexpr const char* kVerifiedRecord = ".quarn-verified";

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

Result<void> extract_natives(Job& job, const fs::path& root, std::string_view id, const json& doc) {
    const fs::path folder = natives_dir(root, id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    sweep_folder_temps(folder);  // the folder is the version's own: what killed unpackings left
    auto libs = meta::resolve_libraries(doc, root / "libraries");
    if (!libs) return {};
    // The native libraries of a jar, each under its own name, side by side in the folder.
    const UnpackSelect natives = [](std::string_view name) -> std::optional<std::string> {
        if (name.starts_with("META-INF") || name.ends_with('/') || !is_native_library(name)) return std::nullopt;
        return std::string(base_name(name));
    };
    // One already there with the member's length is kept.
    const UnpackKeep in_place = [](const ZipEntry& entry, const fs::path& target) {
        std::error_code size_ec;
        const auto length = fs::file_size(target, size_ec);
        return !size_ec && length == entry.size;
    };
    for (const auto& lib : *libs) {
        if (!lib.native) continue;
        auto zip = ZipReader::open(lib.path);
        if (!zip) {
            job.log(Level::warn, zip.error().message);
            continue;
        }
        // Held to the limits of every unpack before a byte is written: a jar past them is no
        // version's, whatever digest vouched for it, and the version cannot run without it. A
        // member that cannot be written is left out, and the others are unpacked.
        const auto left_out = [&](const Error& why) { job.log(Level::warn, why.message); };
        if (auto put = unpack_archive(*zip, lib.path, folder, natives, {}, in_place, left_out); !put)
            return fail("无法解压本地库 " + path_text(lib.path.filename()) + "：" + put.error().message);
    }
    return {};
}

Result<void> check_version_document(const fs::path& root, std::string_view id, const json& doc) {
    json resolved = doc;
    if (auto parent = text_member(doc, "inheritsFrom")) {
        QUARN_TRY(meta::check_version_id(*parent));
        if (*parent == id) return fail("版本继承关系出现循环: " + *parent + " -> " + *parent);
        resolved = meta::merge_parent(QUARN_TRY(meta::resolve_version(root, *parent)), doc);
    } else if (!resolved.contains("jar")) {
        resolved["jar"] = std::string(id);
    }
    QUARN_TRY(version_places(root, id, resolved));
    return {};
}

Result<void> check_asset_index(Job& job, const fs::path& root, std::string_view id, const json& doc) {
    json resolved = doc;
    if (auto parent = text_member(doc, "inheritsFrom"))
        resolved = meta::merge_parent(QUARN_TRY(meta::resolve_version(root, *parent)), doc);
    if (!resolved.is_object() || !resolved.contains("assetIndex")) return {};
    const AssetIndexRef ref = QUARN_TRY(asset_index_ref(root, resolved));
    QUARN_TRY(placed_assets(job, root, id, ref, {}));
    return {};
}

Result<json> complete_version(Job& job, const InstanceHandle& instance) {
    const fs::path& root = instance.root().path();
    const std::string& id = instance.id();
    auto doc = meta::resolve_version(root, id);
    if (!doc) return doc;
    const auto in_use = QUARN_TRY(use_instance(root, id));
    const auto held = lock_version(root, id);

    // Every place is known before anything is fetched, so a document that names a path
    // outside the root is refused without a single download.
    VersionPlaces places = QUARN_TRY(version_places(root, id, *doc));
    const std::string& jar = places.jar;
    // A jar named by "jar" belongs to that version, which is in use as long as this one is.
    std::optional<InstanceMark> jar_in_use;
    if (jar != id) jar_in_use.emplace(QUARN_TRY(use_instance(root, jar)));
    std::vector<DownloadItem> items;
    // The client download is that of the version whose document states it. When "jar" names
    // another version, that version's jar is its own: it is fetched only when it is missing,
    // never replaced.
    if (places.client && (meta::nearest_with(root, id, "downloads") == jar || !exists_no_follow(places.client->path)))
        items.push_back(std::move(*places.client));
    for (auto& lib : places.libraries) items.push_back(std::move(lib));
    const std::optional<AssetIndexRef>& index = places.index;

    // Files checked before and unchanged since are not hashed again.
    const fs::path record = meta::version_dir(root, id) / kVerifiedRecord;
    // What writers of the record and of the document that were killed left (an installation, a
    // rename) goes with the next completion, whether or not either is written now.
    {
        const fs::path document = meta::version_json_path(root, id);
        sweep_stale_temps(2, [&](std::size_t i) -> std::string_view { return (i == 0 ? record : document).native(); });
    }
    VerifiedFiles verified(root, std::string(id));
    verified.load(record);
    struct SaveOnExit {
        const VerifiedFiles& files;
        const fs::path& to;
        ~SaveOnExit() { (void)files.save(to); }
    } save_record{verified, record};

    job.log(Level::dim, "校验游戏本体与依赖库（共 " + std::to_string(items.size()) + " 项）");
    // The assets do not wait for the client jar and the libraries: they are checked and fetched
    // at the same time, their events held back until the libraries are done. When the libraries
    // fail, the assets stop and their events are dropped.
    HeldEvents asset_events(job.app(), job);
    Job asset_job = job.through(asset_events);
    Result<void> assets_done;
    std::jthread assets;
    if (index)
        assets = std::jthread([&](std::stop_token stop) {
            try {
                assets_done = complete_assets(asset_job, root, id, *index, {stop, &verified});
            } catch (const std::exception& e) {
                assets_done = std::unexpected(internal_failure(e.what()));
            }
        });
    if (auto r = download_all(job, Task::libraries, unique_targets(std::move(items)), 16, {.verified = &verified});
        !r) {
        assets.request_stop();
        return std::unexpected(std::move(r.error()));
    }
    // The native libraries are unpacked as soon as their jars are in place, while the assets
    // are still being fetched.
    if (auto natives = extract_natives(job, root, id, *doc); !natives) {
        assets.request_stop();
        return std::unexpected(std::move(natives.error()));
    }
    asset_events.release();
    if (assets.joinable()) assets.join();
    QUARN_TRY(std::move(assets_done));
    return doc;
}

}  // namespace quarn::install
