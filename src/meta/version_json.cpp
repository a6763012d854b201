#include "meta/version_json.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <vector>

namespace quarn::meta {

namespace fs = std::filesystem;

std::optional<std::string> text_member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> size_member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

bool is_safe_version_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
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

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else return false;
        if (i + len > n) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

Result<std::string> read_utf8_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(system_error_text(errno));
    std::string text;
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    const int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) return fail(system_error_text(err));
    if (!valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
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
        json parent = QUARN_TRY(resolve_chain(root, *parent_id, chain));
        return merge_parent(std::move(parent), std::move(doc));
    }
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
    json merged = parent.is_object() ? std::move(parent) : json::object();
    if (!child.is_object()) return merged;
    for (auto& [key, value] : child.items()) {
        if (key == "inheritsFrom") continue;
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
    const auto parts = split(name.substr(0, name.find('@')), ':');
    if (parts.size() >= 4)
        return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[3]);
    if (parts.size() >= 2) return std::string(parts[0]) + ":" + std::string(parts[1]);
    return std::string(name);
}

}  // namespace quarn::meta
