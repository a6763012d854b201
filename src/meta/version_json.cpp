/*
 * Locates, reads and merges version documents stored as versions/<id>/<id>.json under a game root.
 * Every id is checked by is_safe_version_id before a path is built from it. resolve_version
 * follows "inheritsFrom" depth-first through resolve_chain: the base document is resolved first,
 * and each child is folded over it with merge_parent on the way back. nearest_with walks the same
 * chain without merging, and the remaining helpers derive names from a document.
 */
#include "meta/version_json.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace quarn::meta {

namespace fs = std::filesystem;

bool is_safe_version_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    // The explicit length 3 keeps the NUL inside the character set; built from the bare literal,
    // the set would end at the NUL. An id such as "a/../b" is refused for its slash.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> check_version_id(std::string_view id) {
    if (!is_safe_version_id(id)) return fail("版本名称不合法: " + std::string(id));
    return {};
}

fs::path version_dir(const fs::path& root, std::string_view id) { return root / "versions" / fs::path(id); }

fs::path version_json_path(const fs::path& root, std::string_view id) {
    return version_dir(root, id) / fs::path(std::string(id) + ".json");
}

Result<json> load_version_json(const fs::path& root, std::string_view id) {
    QUARN_TRY(check_version_id(id));
    const fs::path path = version_json_path(root, id);
    auto text = read_utf8_file(path);
    if (!text) return fail("读取 " + path.string() + " 失败: " + text.error().message);
    auto doc = parse_json(*text);
    if (!doc) return fail("解析 " + path.string() + " 失败: " + doc.error().message);
    return doc;
}

namespace {

// chain holds the ids visited so far, from the requested one down to the current one. A repeat
// means the links loop: a -> b -> a fails with a message listing "a -> b -> a". The id is pushed
// before loading, so the recursion into the parent sees it.
Result<json> resolve_chain(const fs::path& root, const std::string& id, std::vector<std::string>& chain) {
    for (const auto& seen : chain) {
        if (seen != id) continue;
        std::string path;
        for (const auto& c : chain) path += c + " -> ";
        return fail("版本继承关系出现循环: " + path + id);
    }
    chain.push_back(id);
    json doc = QUARN_TRY(load_version_json(root, id));
    if (auto parent_id = text_member(doc, "inheritsFrom")) {
        // The parent is fully resolved before the child is laid over it once. The base's default
        // "jar" therefore survives unless a nearer child states its own.
        json parent = QUARN_TRY(resolve_chain(root, *parent_id, chain));
        return merge_parent(std::move(parent), std::move(doc));
    }
    // Only the base of the chain reaches this point: a null document becomes an empty object, and
    // "jar" defaults to the base's own id.
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) return fail("版本文件 " + version_json_path(root, id).string() + " 的内容不是 JSON 对象");
    if (!doc.contains("jar")) doc["jar"] = id;
    return doc;
}

}  // namespace

Result<json> resolve_version(const fs::path& root, std::string_view id) {
    std::vector<std::string> chain;
    return resolve_chain(root, std::string(id), chain);
}

json merge_parent(json parent, json child) {
    // A non-object parent is replaced by an empty object and a non-object child adds nothing, so
    // the result is always an object.
    json merged = parent.is_object() ? std::move(parent) : json::object();
    if (!child.is_object()) return merged;
    for (auto& [key, value] : child.items()) {
        if (key == "inheritsFrom") continue;
        // Example: parent libraries [a:b:1, c:d:1] and child [a:b:2] give [a:b:2, c:d:1], because
        // both a:b entries share the key "a:b". Child entries without a name are kept and never
        // shadow anything.
        if (key == "libraries") {
            json libs = json::array();
            std::set<std::string> child_keys;
            if (value.is_array()) {
                for (auto& lib : value) {
                    if (auto name = text_member(lib, "name")) child_keys.insert(library_key(*name));
                    libs.push_back(std::move(lib));
                }
            }
            if (auto it = merged.find("libraries"); it != merged.end() && it->is_array()) {
                for (auto& lib : *it) {
                    auto name = text_member(lib, "name");
                    if (name && child_keys.contains(library_key(*name))) continue;
                    libs.push_back(std::move(lib));
                }
            }
            merged["libraries"] = std::move(libs);
        } else if (key == "arguments") {
            json args = json::object();
            if (auto it = merged.find("arguments"); it != merged.end() && it->is_object()) args = std::move(*it);
            if (value.is_object()) {
                for (auto& [ak, av] : value.items()) {
                    // Each argument list keeps the parent's entries and appends the child's. A
                    // side that is not an array contributes nothing, and the key then holds
                    // whatever the other side gave, possibly an empty list.
                    json list = args.contains(ak) && args[ak].is_array() ? std::move(args[ak]) : json::array();
                    if (av.is_array())
                        for (auto& e : av) list.push_back(std::move(e));
                    args[ak] = std::move(list);
                }
            }
            merged["arguments"] = std::move(args);
        } else {
            merged[key] = std::move(value);
        }
    }
    return merged;
}

std::optional<std::string> nearest_with(const fs::path& root, std::string_view id, std::string_view key) {
    std::vector<std::string> seen;
    // The loop ends when an id comes up a second time, so a looping chain yields nothing; an
    // unreadable or non-object document ends it too.
    for (std::string at(id); std::find(seen.begin(), seen.end(), at) == seen.end();) {
        auto doc = load_version_json(root, at);
        if (!doc || !doc->is_object()) return std::nullopt;
        if (doc->contains(std::string(key))) return at;
        seen.push_back(at);
        auto parent = text_member(*doc, "inheritsFrom");
        if (!parent) return std::nullopt;
        at = std::move(*parent);
    }
    return std::nullopt;
}

std::string asset_index_name(const json& doc) {
    if (doc.is_object())
        if (auto index = doc.find("assetIndex"); index != doc.end())
            if (auto id = text_member(*index, "id")) return *id;
    return text_member(doc, "assets").value_or("legacy");
}

std::string library_key(std::string_view name) {
    // Anything from '@' on is dropped first. "g:a:1.0:natives" gives "g:a:natives", "g:a:1.0"
    // gives "g:a", and a name without a colon is returned whole.
    const auto parts = split(name.substr(0, name.find('@')), ':');
    if (parts.size() >= 4)
        return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[3]);
    if (parts.size() >= 2) return std::string(parts[0]) + ":" + std::string(parts[1]);
    return std::string(name);
}

std::string game_version_of(const json& doc, std::string_view id) {
    return text_member(doc, "inheritsFrom")
        .or_else([&] { return text_member(doc, "clientVersion"); })
        .value_or(std::string(id));
}

}  // namespace quarn::meta
