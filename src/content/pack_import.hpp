#pragma once
// A modpack archive made a new instance.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/pack_reader.hpp"
#include "util/jobs.hpp"

namespace quarn::content {

// Installs a Modrinth, MCBBS/HMCL or own pack (already read) as a new instance: the game and
// loader through the installers, the pack's files fetched and checked by SHA-1 into the
// instance's own folder, the overrides unpacked, duplicate mods cleaned up. Answers the
// instance's name. When some files could not be fetched the instance stays and the import
// fails with "整合包「{name}」已导入，但部分文件未能获取：…".
Result<std::string> install_pack(Job& job, const std::string& root, const std::filesystem::path& archive,
                                 const PackInfo& info, const std::optional<std::string>& custom_name,
                                 std::string_view source);

}  // namespace quarn::content
