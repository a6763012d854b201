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

namespace http {
struct Network;
}

// The most a file without a declared size may weigh: any file, and a library (a Maven-style
// address, a loader profile's library). A longer body stops arriving there and fails the try.
inline constexpr std::uint64_t kUndeclaredFileCap = 512ull << 20;
inline constexpr std::uint64_t kUndeclaredLibraryCap = 64ull << 20;

struct DownloadItem {
    std::string url;                    // as the caller has it (before mirror rewriting)
    std::filesystem::path path;         // the target file
    std::optional<std::string> sha1;    // 40 hex digits, any letter case
    std::optional<std::uint64_t> size;  // expected length in bytes
    std::optional<std::string> sha256;  // 64 hex digits, any letter case
    // Without a declared size, the most bytes accepted: what a file of its kind can weigh.
    std::uint64_t max_size = kUndeclaredFileCap;
    // What the body must be beyond its size and digests (a document of its kind), asked of the
    // finished temporary file through its descriptor (read from its start, with `pread`) before
    // the file is put in place. A failure refuses the body as a wrong digest does: it is never
    // kept, and the next address is asked. Its message is the cause without the host ("下载的
    // 内容不是资源索引"), which the failure names after it.
    std::function<std::optional<Error>(int fd)> check;
};

// Fetches the item over its candidate addresses for `source` (util/fetch.hpp: a cut try goes on
// from its bytes, each address has a bounded number of counted tries, a try waits 350 ms for
// each counted try its address had, at most three), always replacing what is on disk. With a
// job, the first failed try of each cause is a "warn" line of its log, "{name}：{cause}" (the
// cause names the host), and the rest are counted. Messages: "缺少下载地址: {path}", "无法下载
// {name}：{last error}" (its detail names the address once), or the system's error text when the
// file cannot be written.
// Without a job it is on the program's line and record of hosts, or on `network` when given.
Result<void> download_file(const DownloadItem& item, DownloadSource source, const Job* job = nullptr,
                           http::Network* network = nullptr);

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
// {label}, each failed try logged as `download_file` does. Logs "{label}：需要下载 {n} 个文件",
// reports progress from 0 of n (paced, the last always sent), and ends with "{label}完成" or,
// after logging the first five errors, fails with "{label}：{e} 个文件没能下载，{cause}" and the
// advice that fits the commonest kind of failure among them (the network, a later try, nothing
// more, or the other download source where it would try an address that this one did not).
// Nothing to do: no event.
Result<void> download_all(Job& job, TaskInfo task, std::vector<DownloadItem> items, std::size_t concurrency,
                          const BatchOptions& options = {});
// The same for `count` items, each made by `item(i)` when it is checked and again when it is
// fetched, so a long list (an asset index) is never held as download items all at once.
Result<void> download_all(Job& job, TaskInfo task, std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                          std::size_t concurrency, const BatchOptions& options = {});

// True when the target exists and matches the size, SHA-1 and SHA-256 that are given. With a
// record, a file it vouches for (unchanged since its SHA-1 was checked) is not read again, and a
// file hashed here and found valid is recorded.
bool file_is_valid(const DownloadItem& item, CheckedFiles* verified = nullptr);

// What `file_is_valid` looks at, all of it borrowed: for a check of tens of thousands of files
// (an asset index), which makes no item, and no path, for a file that is in place.
struct FileCheck {
    std::string_view path;  // the target's text, followed by a NUL
    std::optional<std::string_view> sha1;
    std::optional<std::uint64_t> size;
    std::optional<std::string_view> sha256;
    // The target's folder when it is open (a descriptor): the file is looked at by its name in it.
    int folder = -1;
};
bool file_is_valid(const FileCheck& file, CheckedFiles* verified = nullptr);

// The positions, in ascending order, of the files among `count` that are not valid
// (`file_is_valid` with the batch's record), checked in parallel as `download_all` checks its
// items. Each item is made by `item(i)` only while it is checked, so a long list (an asset
// index) need not be held as download items. Nothing once a stop is requested.
std::vector<std::size_t> invalid_files(std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                                       std::size_t concurrency, const BatchOptions& options = {});
// The same for files told by `file(i, text)`, which may make the path's text in `text`: a buffer
// of the checking thread's own, used again for each file it checks.
std::vector<std::size_t> invalid_files(std::size_t count, const std::function<FileCheck(std::size_t, std::string& text)>& file,
                                       std::size_t concurrency, const BatchOptions& options = {});

}  // namespace quarn
