#pragma once
// The argument of a launch, as the page builds it.

#include <cstdint>
#include <optional>
#include <string>

#include "auth/account.hpp"
#include "util/download_source.hpp"
#include "util/record.hpp"

namespace quarn::launch {

struct LaunchOpts {
    std::string root;
    std::string id;
    std::string java;      // blank or "auto": the backend chooses
    std::uint32_t memory = 0;  // MB
    std::string username;
    DownloadSource source = DownloadSource::official;
    std::optional<auth::Account> account;
    std::optional<std::string> server;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> extra_jvm;
    std::optional<std::string> isolation;
};
QUARN_RECORD(LaunchOpts, root, id, java, memory, username, source, account, server, width, height, extra_jvm,
             isolation)

}  // namespace quarn::launch
