#pragma once
// The screenshots of an instance, newest first, with their pixels for the page.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/record.hpp"

namespace quarn::content {

struct ScreenshotItem {
    std::string file_name;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // seconds since 1970, 0 when unknown
    std::string data_url;        // empty when the picture is not in this reply (see below)
};
QUARN_RECORD(ScreenshotItem, file_name, size, modified, data_url)

// A picture larger than this is not listed.
inline constexpr std::uint64_t kScreenshotMaxFile = 12u << 20;
// The pictures of one reply together: past this many bytes of files (newest first) the rest
// are listed with their name, size and time but without `data_url`, so a large album cannot
// make one reply of unbounded size; the page shows them as not loaded and offers the folder.
inline constexpr std::uint64_t kScreenshotReplyBytes = 48u << 20;

// The PNG files (any letter case of ".png") of `folder`, newest first (stable for equal times),
// pictures inlined up to `reply_bytes`. A missing folder gives an empty list, one that cannot be
// read fails with the reason (`folder_items`).
Result<std::vector<ScreenshotItem>> list_screenshot_items(const std::filesystem::path& folder,
                                                  std::uint64_t reply_bytes = kScreenshotReplyBytes);

}  // namespace quarn::content
