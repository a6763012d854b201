#pragma once
// File downloads: one file (`download_file`) and batches with limited parallelism, progress
// and a summary (`download_all`).
//
// A body is streamed to a unique temporary file beside the target while its SHA-1 is computed;
// only a body that is non-empty and matches the expected SHA-1 and size is renamed over the
// target. So a target never holds a partial or wrong file, two downloads of one target never
// share a temporary file, and a download that is interrupted (or whose process is killed)
// leaves the target as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/download_source.hpp"
#include "util/error.hpp"
#include "util/jobs.hpp"

namespace quarn {

struct DownloadItem {
    std::string url;                    // as the caller has it (before mirror rewriting)
    std::filesystem::path path;         // the target file
    std::optional<std::string> sha1;    // 40 hex digits, any letter case
    std::optional<std::uint64_t> size;  // expected length in bytes
    std::optional<std::string> sha256;  // 64 hex digits, any letter case
};

// Fetches the item over its candidate addresses for `source`, in up to four passes (waiting
// 350, 700 and 1050 ms before the second, third and fourth), always replacing what is on disk.
// Messages: "缺少下载地址: {path}", "无法下载 {name}：{last error}", or the system's error
// text when the file cannot be written.
Result<void> download_file(const DownloadItem& item, DownloadSource source);

class CheckedFiles;

struct BatchOptions {
    // Once a stop is requested no further file is checked or started, nor one that failed
    // tried again (a file on its way still lands); the batch then fails with "{label}已取消"
    // and sends no closing event.
    std::stop_token stop;
    // Files it vouches for are not hashed again; files hashed or fetched are recorded in it.
    CheckedFiles* verified = nullptr;
};

// Fetches every item that is not already valid over its candidate addresses for the job's
// source, at most `concurrency` at a time, as the task `task` of the job, whose label is
// {label}. Logs "{label}：需要下载 {n} 个文件", reports progress from 0 of n (paced, the last
// always sent), and ends with "{label}完成" or, after
// logging the first five errors, fails with "{label}：{e} 个文件下载失败，可尝试切换下载源后重试".
// Nothing to do: no event.
Result<void> download_all(Job& job, TaskInfo task, std::vector<DownloadItem> items, std::size_t concurrency,
                          const BatchOptions& options = {});

// True when the target exists and matches the size, SHA-1 and SHA-256 that are given. With a
// record, a file it vouches for (unchanged since its SHA-1 was checked) is not read again, and a
// file hashed here and found valid is recorded.
bool file_is_valid(const DownloadItem& item, CheckedFiles* verified = nullptr);

// The positions, in ascending order, of the files among `count` that are not valid
// (`file_is_valid` with the batch's record), checked in parallel as `download_all` checks its
// items. Each item is made by `item(i)` only while it is checked, so a long list (an asset
// index) need not be held as download items. Nothing once a stop is requested.
std::vector<std::size_t> invalid_files(std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                                       std::size_t concurrency, const BatchOptions& options = {});

}  // namespace quarn
