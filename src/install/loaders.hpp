#pragma once
// Mod loaders: the versions each loader offers for a game version, and their installation as
// a new instance (Fabric and Quilt here, Forge and NeoForge through their own installer).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game/mod_loader.hpp"
#include "install/instance_handle.hpp"
#include "util/error.hpp"
#include "util/jobs.hpp"
#include "util/json.hpp"

namespace quarn::install {

// Installs `loader` `loader_version` of `game_version` as the instance `target` (opened and held
// in use by the caller), the vanilla parent first when it is missing, through the job's download
// source. The job works for that instance from now on. Messages: "版本号不合法：{text}",
// "实例名称不能与游戏版本「{game version}」相同，请换一个名称", the installers' and the downloads'.
Result<void> install_mod_loader(Job& job, const InstanceHandle& target, ModLoader loader,
                                const std::string& game_version, const std::string& loader_version);

// A game or loader version text that goes into folder names and addresses: ASCII letters,
// digits, ".", "-", "_", "+" and inner blanks, at most 100 characters, not only dots.
// Message: "版本号不合法：{text}".
Result<void> check_version_text(std::string_view text);
// A checked version text as one piece of an address path (blanks as "%20").
std::string url_piece(std::string_view text);

// The metadata service's loader list of Fabric or Quilt, without the game version.
std::string loader_meta_base(ModLoader loader);

// Reading the remote lists. A reply of another shape gives fewer versions or none.
// Fabric and Quilt: each element's "loader" -> "version", in the service's order.
std::vector<std::string> meta_loader_versions(const json& reply);
// Forge: by "build" from the largest (a missing or unusable build counts as 0), equal builds in
// the reply's order.
std::vector<std::string> forge_versions(const json& reply);
// NeoForge: the mirror lists oldest first; the newest comes first here.
std::vector<std::string> neoforge_versions(const json& reply);

}  // namespace quarn::install
