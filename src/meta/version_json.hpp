#pragma once
// Version documents: versions/<id>/<id>.json under the game root, in the game's published
// version-file format, and their merge along "inheritsFrom" into one resolved document.
// Documents are held as untyped JSON whose objects keep their members in ascending order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace quarn::meta {

// A version id names exactly one folder under "versions": not empty, not "." or "..", and
// without a slash, backslash or NUL. Ids come from the page, from folder names and from
// downloaded documents ("inheritsFrom", "jar"), so every path built from one checks it.
bool is_safe_version_id(std::string_view id);
Result<void> check_version_id(std::string_view id);

// root/versions/<id> and root/versions/<id>/<id>.json; the id must already be checked.
std::filesystem::path version_dir(const std::filesystem::path& root, std::string_view id);
std::filesystem::path version_json_path(const std::filesystem::path& root, std::string_view id);

// Reads and parses one document: "读取 {} 失败: {}" or "解析 {} 失败: {}".
Result<json> load_version_json(const std::filesystem::path& root, std::string_view id);

// The document of `id` with its whole "inheritsFrom" chain merged in; the result always has
// "jar" (the nearest stated one, else the base's id) and never "inheritsFrom".
Result<json> resolve_version(const std::filesystem::path& root, std::string_view id);

// One child document merged over its already resolved parent: the child's libraries come
// first and replace the parent's of the same `library_key`; "game"/"jvm" argument lists are
// the parent's followed by the child's; every other member of the child replaces the parent's.
json merge_parent(json parent, json child);

// The id of the nearest document on the "inheritsFrom" chain of `id`, itself first, that has
// the member `key` (in the resolved document that member is its); nothing when none has it or
// the chain cannot be read.
std::optional<std::string> nearest_with(const std::filesystem::path& root, std::string_view id, std::string_view key);

// The name of a resolved document's asset index, one for where the index and its copies are
// kept and for what the game's arguments name: "assetIndex"."id", else "assets", else "legacy".
std::string asset_index_name(const json& doc);

// The game version an installed version document is for: "inheritsFrom" (a loader's parent),
// else "clientVersion" (kept at install time, so an instance named otherwise still knows it),
// else the id it is installed under.
std::string game_version_of(const json& doc, std::string_view id);

// A library's identity without its version: group:artifact, or group:artifact:classifier.
std::string library_key(std::string_view name);

}  // namespace quarn::meta
