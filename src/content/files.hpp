#pragma once
// An instance's content by kind (mods, resource packs, shader packs, worlds) and the checks
// every content command shares: the instance's game directory, the kind, names from the page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/instance_handle.hpp"
#include "util/error.hpp"
#include "util/fs_text.hpp"
#include "util/record.hpp"

namespace quarn::content {

// One entry of a content folder as the page lists it.
struct FileEntry {
    std::string file_name;   // the name on disk
    std::string name;        // what the page shows
    std::string version;
    std::string description;
    bool enabled = false;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // seconds since 1970, 0 when unknown
    bool is_dir = false;
    std::optional<std::string> icon;  // a PNG data URL
};
QUARN_RECORD(FileEntry, file_name, name, version, description, enabled, size, modified, is_dir, icon)

// The instance's content, in its game directory under the isolation rule "auto" (whatever the
// page launches with): root checked, instance name checked, no folder leading out of the root.
// A game folder that does not exist is refused, never made; what only reads (`RootUse::read`)
// reads a root on a read-only disk too.
Result<install::InstanceHandle> open_content_instance(std::string_view root, std::string_view id,
                                                      install::RootUse use = install::RootUse::content);

// The folder of a content kind: exactly "mods", "resourcepacks", "shaderpacks" or "saves";
// anything else "未知类型".
Result<std::string_view> kind_dir(std::string_view kind);

// A file name from the page: not empty, no "..", "/" or "\" ("非法文件名").
Result<void> check_file_name(std::string_view name);

// `name` (checked as above) in the instance's folder `rel`, the folder refused like any folder
// under the root. The name is one part, renamed or removed as it is (a link as the link).
Result<std::filesystem::path> content_file(const install::InstanceHandle& inst, std::string_view rel,
                                           std::string_view name);

// The message of a failed rename of a mod: "操作失败（游戏是否在运行？）: {system text}".
Error op_error(const std::error_code& ec);

// Seconds since 1970 of a file time; 0 before 1970.
std::uint64_t unix_seconds(std::filesystem::file_time_type t);

// The entries of one kind in the instance's game directory, sorted by lower-cased name (stable).
// A missing folder gives an empty list, one that cannot be read fails (`folder_items`,
// util/paths.hpp); entries
// that cannot be read are left out. Special files (FIFOs, sockets, devices) are never opened:
// they are left out and their names given in `skipped`.
Result<std::vector<FileEntry>> list_entries(const install::InstanceHandle& inst, std::string_view kind,
                                            std::vector<std::string>* skipped = nullptr);

// Makes `folder` (a folder already checked to lie inside its root) with its parents and opens it
// in the file manager. Messages: "无法创建文件夹：{folder} -> {reason}", the opener's.
Result<void> create_and_open(const std::filesystem::path& folder);

// The total length of the files below `folder` (links are not followed).
std::uint64_t dir_size(const std::filesystem::path& folder);

// An import that was given files and copied none is a failure, not "0 imported": "没有导入任何文件：
// 「a.jar」不存在或不是文件" (or "所选的 3 项…").
Result<void> none_imported(std::uint64_t copied, const std::vector<FsText>& paths);

}  // namespace quarn::content
