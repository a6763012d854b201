#include "util/download.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <type_traits>

#include "util/candidates.hpp"
#include "util/checked_files.hpp"
#include "util/failure.hpp"
#include "util/fetch.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/parallel.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace {

using fetching::Failure;
using fetching::FailureKind;

// The file's name as the user knows it: the name it is written under (an address may end in
// "download" or a digest), else the last piece of its address.
std::string file_name_of(const DownloadItem& item) {
    // The target's last part (its `filename()`, read without making a path of it).
    std::string_view target = item.path.native();
    target.remove_prefix(std::min(target.size(), target.rfind('/') + 1));
    if (!target.empty()) return clip_text(utf8_lossy(target), 60);
    std::string_view name = item.url;
    name = name.substr(0, name.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
    return clip_text(name.empty() ? host_of(item.url) : std::string(name), 60);
}

// "无法下载 {name}：{last error}": the file's name says what could not be had, the cause names the
// host; the address goes to the log. The page says "失败" once, in its own frame. A file that
// cannot be written here ends with the system's words alone.
Error final_error(const DownloadItem& item, const Failure& last) {
    if (last.kind == FailureKind::local) return last.error;
    if (last.kind == FailureKind::no_address && item.url.empty()) return Error{"缺少下载地址: " + path_text(item.path)};
    return Error{"无法下载 " + file_name_of(item) + "：" + last.error.message, last.error.kind,
                 address_detail(item.url, last.error.detail)};
}

fetching::Want file_want(DownloadItem item) {
    fetching::Want want{.item = std::move(item)};
    want.name = file_name_of(want.item);
    return want;
}

}  // namespace

Result<void> download_file(const DownloadItem& item, DownloadSource source, const Job* job, http::Network* network) {
    if (item.url.empty()) return fail("缺少下载地址: " + path_text(item.path));
    sweep_stale_temps(item.path);  // left by downloads of this file that were killed
    std::optional<TryLog> tries;
    if (job) tries.emplace(*job);
    HostHealth own(network ? *network : http::network());  // without a job, what this file learns
    std::optional<Error> error;
    fetching::drive({.job = job, .source = source, .hosts = job ? &job->hosts() : &own, .tries = tries ? &*tries : nullptr}, 1,
                    [&](std::size_t) { return file_want(item); },
                    [&](std::size_t, fetching::Outcome r) {
                        if (!r) error = final_error(item, r.error());
                    });
    if (tries) tries->summarise();
    if (error) return std::unexpected(std::move(*error));
    return {};
}

bool file_is_valid(const FileCheck& file, CheckedFiles* verified) {
    const auto stamp_now = [&] {
        return file.folder < 0 ? platform::file_stamp(file.path.data())
                               : platform::file_stamp_at(file.folder, file.path.data() + file.path.rfind('/') + 1);
    };
    const auto stamp = stamp_now();
    if (!stamp) return false;
    if (file.size && stamp->size != *file.size) return false;
    // The record keeps SHA-1 digests only: a SHA-256 is checked on every call.
    if (file.sha256) {
        auto digest = file_hash_hex(std::filesystem::path(file.path), HashKind::sha256);
        if (!digest || !hex_digest_equal(*file.sha256, *digest)) return false;
    }
    if (!file.sha1) return true;
    if (verified && verified->vouches(file.path, *file.sha1, *stamp)) return true;
    auto digest = file_sha1_hex(std::filesystem::path(file.path));
    if (!digest || !hex_digest_equal(*file.sha1, *digest)) return false;
    // Recorded only when the file did not change while it was read.
    if (verified)
        if (const auto after = stamp_now(); after && *after == *stamp)
            verified->add(file.path, *file.sha1, *stamp);
    return true;
}

bool file_is_valid(const DownloadItem& item, CheckedFiles* verified) {
    return file_is_valid(FileCheck{item.path.native(), item.sha1, item.size, item.sha256}, verified);
}

namespace {

// Of each of `count` items, whether its file is already valid; checked on as many threads as
// the batch may use and the machine has cores. Unchecked (false) once a stop is requested.
template <class Item>
std::vector<char> check_files(std::size_t count, Item&& item, std::size_t concurrency, const BatchOptions& options) {
    std::vector<char> valid(count, 0);
    const std::size_t checkers =
        std::min<std::size_t>(std::max<std::size_t>(1, concurrency), std::max(1u, std::thread::hardware_concurrency()));
    parallel_for(count, checkers, [&](std::size_t i) {
        if (!options.stop.stop_requested()) valid[i] = file_is_valid(item(i), options.verified);
    });
    return valid;
}

template <class Item>
std::vector<std::size_t> invalid_of(std::size_t count, Item&& item, std::size_t concurrency, const BatchOptions& options) {
    const std::vector<char> valid = check_files(count, item, concurrency, options);
    std::vector<std::size_t> out;
    if (options.stop.stop_requested()) return out;
    for (std::size_t i = 0; i < count; ++i)
        if (!valid[i]) out.push_back(i);
    return out;
}

}  // namespace

std::vector<std::size_t> invalid_files(std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                                       std::size_t concurrency, const BatchOptions& options) {
    return invalid_of(count, item, concurrency, options);
}

std::vector<std::size_t> invalid_files(std::size_t count, const std::function<FileCheck(std::size_t, std::string&)>& file,
                                       std::size_t concurrency, const BatchOptions& options) {
    return invalid_of(count, [&](std::size_t i) {
        thread_local std::string text;
        return file(i, text);
    }, concurrency, options);
}

namespace {

// A file of a batch that failed: its error, its last try's failure and the kind of failure that
// is, and whether the other download source would try an address for it that this one did not.
struct Failed {
    Error error;
    Failure last;
    bool other_source_helps = false;
};

// "{label}：{n} 个文件没能下载，{cause}，{advice}": the cause of the commonest kind of failure among
// the files (its first one's words, which name the host), and the advice that fits it: the network
// or a later try for what may pass, nothing more where the file is not there or did not check out,
// nothing of the network where the file could not be written here. Switching the source is advised
// only where it would try another address.
std::string batch_failure_text(const std::string& label, const std::vector<Failed>& errors) {
    constexpr std::size_t kKinds = static_cast<std::size_t>(FailureKind::other) + 1;
    std::array<std::size_t, kKinds> count{};
    const auto index = [](const Failed& e) { return static_cast<std::size_t>(e.last.kind); };
    for (const auto& e : errors) ++count[index(e)];
    const Failed* first = nullptr;  // the first failure of the commonest kind
    for (const auto& e : errors)
        if (!first || count[index(e)] > count[index(*first)]) first = &e;
    const FailureKind main = first->last.kind;
    bool helps = false;
    for (const auto& e : errors) helps = helps || (e.last.kind == main && e.other_source_helps);
    const std::string& said = first->last.error.message;
    // A system's sentence keeps its reason, at its end.
    const std::string cause = main == FailureKind::no_address ? "缺少下载地址"
                              : main == FailureKind::local    ? clip_middle(said, 100)
                                                              : clip_text(said, 60);
    std::string advice;
    switch (main) {
        case FailureKind::transport: advice = helps ? "可尝试切换下载源后重试" : "请检查网络连接后稍后重试"; break;
        case FailureKind::missing:
        case FailureKind::mismatch: advice = helps ? "可尝试切换下载源后重试" : ""; break;
        case FailureKind::server: advice = helps ? "请稍后重试或切换下载源" : "请稍后重试"; break;
        case FailureKind::local:
        case FailureKind::no_address: break;
        case FailureKind::other: advice = helps ? "可尝试切换下载源后重试" : "请稍后重试"; break;
    }
    return label + "：" + std::to_string(errors.size()) + " 个文件没能下载，" + cause + (advice.empty() ? "" : "，" + advice);
}

// The batch over `count` items made by `item(i)`, which answers either a reference into a list
// the caller holds or an item made on demand; then only the items on their way are held.
template <class Item>
Result<void> fetch_batch(Job& job, TaskInfo task, std::size_t count, Item&& item, std::size_t concurrency,
                         const BatchOptions& options) {
    concurrency = std::max<std::size_t>(1, concurrency);
    const std::string label(task.label);
    const auto cancelled = [&] { return fail(label + "已取消"); };
    // What killed downloads left behind goes first, each folder listed once for the batch: that of
    // a file already in place too, which nothing else would ever sweep.
    if constexpr (std::is_reference_v<decltype(item(0))>) {
        sweep_stale_temps(count, [&](std::size_t i) -> std::string_view { return item(i).path.native(); });
    } else {
        std::optional<DownloadItem> last;  // the text of the target the sweep is reading
        sweep_stale_temps(count, [&](std::size_t i) -> std::string_view { return last.emplace(item(i)).path.native(); });
    }
    // Files already in place cost a metadata read (and a hash when a SHA-1 is given, unless the
    // record vouches for the file).
    std::vector<std::size_t> todo;  // the positions of the files to fetch
    {
        const std::vector<char> valid = check_files(count, item, concurrency, options);
        if (options.stop.stop_requested()) return cancelled();
        for (std::size_t i = 0; i < count; ++i)
            if (!valid[i]) todo.push_back(i);
    }
    if (todo.empty()) return {};

    const std::uint64_t n = todo.size();
    job.log(Level::info, label + "：需要下载 " + std::to_string(n) + " 个文件");
    Progress progress = job.progress(task, n);
    TryLog tries(job);
    std::vector<Failed> errors;
    fetching::drive({.job = &job, .source = job.source(), .hosts = &job.hosts(), .tries = &tries, .progress = &progress,
                     .concurrency = concurrency, .stop = options.stop},
                    todo.size(), [&](std::size_t k) { return file_want(item(todo[k])); },
                    [&](std::size_t k, fetching::Outcome r) {
                        if (r && r->placed && options.verified) {
                            const DownloadItem of = item(todo[k]);
                            if (of.sha1) options.verified->add(of.path.native(), *of.sha1, *r->placed);
                        }
                        if (!r) {
                            const DownloadItem of = item(todo[k]);
                            errors.push_back({final_error(of, r.error()), std::move(r.error()), other_source_adds(of.url, job.source())});
                        }
                        progress.advance();
                    });

    tries.summarise();
    if (options.stop.stop_requested()) return cancelled();
    if (errors.empty()) {
        job.log(Level::success, label + "完成");
        return {};
    }
    for (std::size_t i = 0; i < errors.size() && i < 5; ++i)
        job.log(Level::error, errors[i].error.message + (errors[i].error.detail.empty() ? "" : " -> " + errors[i].error.detail));
    return fail(batch_failure_text(label, errors), errors.front().error);
}

}  // namespace

Result<void> download_all(Job& job, TaskInfo task, std::vector<DownloadItem> items, std::size_t concurrency,
                          const BatchOptions& options) {
    return fetch_batch(job, task, items.size(), [&](std::size_t i) -> const DownloadItem& { return items[i]; }, concurrency,
                       options);
}

Result<void> download_all(Job& job, TaskInfo task, std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                          std::size_t concurrency, const BatchOptions& options) {
    return fetch_batch(job, task, count, item, concurrency, options);
}

}  // namespace quarn
