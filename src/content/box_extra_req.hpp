#pragma once
// The toolbox command's argument and the mod update records it passes back and forth.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace quarn::content {

struct ModUpdateInfo {
    std::string old_file;
    std::string mod_name;
    std::string old_version;
    std::string new_version;
    std::string new_file;
    std::string download_url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;

    static Result<ModUpdateInfo> from_json(const json& j);
};

void to_json(json& j, const ModUpdateInfo& m);

struct BoxExtraReq {
    std::string action;
    std::string root;
    std::optional<std::string> id;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::vector<ModUpdateInfo>> updates;
    std::optional<std::string> file_path;

    static Result<BoxExtraReq> from_json(const json& j);
};

}  // namespace quarn::content
