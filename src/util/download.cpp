#include "util/download.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "util/candidates.hpp"
#include "util/checked_files.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn {

namespace {

// Streams the final body of one candidate into a temporary file, hashing as it goes.
class FileSink final : public http::BodySink {
public:
    FileSink(const DownloadItem& item) : item_(item) {}

    bool on_head(const http::Response& head) override {
        if (head.error_status()) return false;  // the status decides; the body is not wanted
        auto file = TempFile::create(item_.path);
        if (!file) {
            fatal_ = file.error();
            return false;
        }
        file_ = std::move(*file);
        return true;
    }

    bool on_data(std::string_view chunk) override {
        bytes_ += chunk.size();
        // Stop as soon as the body is longer than it may be.
        if (item_.size && bytes_ > *item_.size) {
            oversize_ = true;
            return false;
        }
        hasher_.update(chunk);
        if (sha256_) sha256_->update(chunk);
        if (auto w = file_->write(chunk); !w) {
            fatal_ = w.error();
            return false;
        }
        return true;
    }

    std::string failure() const override {
        if (fatal_) return fatal_->message;
        return oversize_ ? "文件大小不符" : "写入失败";
    }

    std::uint64_t bytes() const { return bytes_; }
    bool oversize() const { return oversize_; }
    const std::optional<Error>& fatal() const { return fatal_; }
    std::string sha1() { return hasher_.finish_hex(); }
    std::string sha256() { return sha256_ ? sha256_->finish_hex() : std::string(); }
    // Renames the file over the target; answers the target's stamp when it is still the file
    // that was written here (so a record may vouch for it).
    Result<std::optional<platform::FileStamp>> commit() {
        const auto written = platform::file_stamp(file_->temp_path());
        if (auto c = file_->commit(); !c) return std::unexpected(c.error());
        const auto placed = platform::file_stamp(item_.path);
        if (written && placed && written->same_file_and_write(*placed)) return placed;
        return std::nullopt;
    }

private:
    const DownloadItem& item_;
    std::optional<TempFile> file_;
    Hasher hasher_{HashKind::sha1};
    std::optional<Hasher> sha256_ = item_.sha256 ? std::optional<Hasher>(HashKind::sha256) : std::nullopt;
    std::uint64_t bytes_ = 0;
    bool oversize_ = false;
    std::optional<Error> fatal_;
};

// One candidate: nothing when the file is in place (with its stamp in `placed` when known);
// the candidate's error otherwise, with `fatal` set when the download must stop at once.
std::optional<Error> try_candidate(const DownloadItem& item, const std::string& url, std::optional<Error>& fatal,
                                   std::optional<platform::FileStamp>& placed) {
    FileSink sink(item);
    auto r = send_with_fallback(http::Request::get(url), &sink);
    if (sink.fatal()) {
        fatal = sink.fatal();
        return fatal;
    }
    if (!r) return std::move(r.error());
    if (r->error_status()) return r->status_error();
    if (sink.oversize()) return Error{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url};
    if (r->body_error) return Error{*r->body_error, ErrorKind::network};
    if (sink.bytes() == 0) return Error{"空响应文件 (" + host_of(url) + ")", ErrorKind::other, url};
    if (item.sha1 && !hex_digest_equal(*item.sha1, sink.sha1())) return Error{"SHA1 校验失败 (" + host_of(url) + ")", ErrorKind::other, url};
    if (item.sha256 && !hex_digest_equal(*item.sha256, sink.sha256())) return Error{"SHA256 校验失败 (" + host_of(url) + ")", ErrorKind::other, url};
    if (item.size && sink.bytes() != *item.size) return Error{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url};
    auto c = sink.commit();
    if (!c) {
        fatal = c.error();
        return fatal;
    }
    placed = *c;
    return std::nullopt;
}

// `download_file`, answering the stamp of the file it placed when known.
// `swept`: the batch has already removed what killed downloads of this file left behind.
Result<std::optional<platform::FileStamp>> fetch(const DownloadItem& item, std::string_view source, bool swept = false) {
    if (item.url.empty()) return fail("缺少下载地址: " + path_text(item.path));
    if (!swept) sweep_stale_temps(item.path);  // left by downloads of this file that were killed
    Error last;
    for (int pass = 0; pass < 4; ++pass) {
        if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(350 * pass));
        for (const auto& url : candidate_urls(item.url, source)) {
            std::optional<Error> fatal;
            std::optional<platform::FileStamp> placed;
            auto error = try_candidate(item, url, fatal, placed);
            if (!error) return placed;
            if (fatal) return std::unexpected(*fatal);
            last = std::move(*error);
        }
    }
    // The file's name says what failed, the cause names the host; the address goes to the log.
    std::string_view name = item.url;
    name = name.substr(0, name.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
    return std::unexpected(Error{"下载失败 " + clip_text(name.empty() ? host_of(item.url) : std::string(name), 60) + ": " +
                                     last.message,
                                 last.kind, last.detail.empty() ? item.url : item.url + " -> " + last.detail});
}

}  // namespace

Result<void> download_file(const DownloadItem& item, std::string_view source) {
    auto r = fetch(item, source);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

bool file_is_valid(const DownloadItem& item, CheckedFiles* verified) {
    const auto stamp = platform::file_stamp(item.path);
    if (!stamp) return false;
    if (item.size && stamp->size != *item.size) return false;
    // The record keeps SHA-1 digests only: a SHA-256 is checked on every call.
    if (item.sha256) {
        auto digest = file_hash_hex(item.path, HashKind::sha256);
        if (!digest || !hex_digest_equal(*item.sha256, *digest)) return false;
    }
    if (!item.sha1) return true;
    if (verified && verified->vouches(item.path, *item.sha1, *stamp)) return true;
    auto digest = file_sha1_hex(item.path);
    if (!digest || !hex_digest_equal(*item.sha1, *digest)) return false;
    // Recorded only when the file did not change while it was read.
    if (verified)
        if (const auto after = platform::file_stamp(item.path); after && *after == *stamp)
            verified->add(item.path, *item.sha1, *stamp);
    return true;
}

namespace {

// Runs `work(i)` for i in [0, n) on up to `threads` threads, in index order of starting.
template <class Work>
void run_parallel(std::size_t n, std::size_t threads, Work&& work) {
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
    };
    const std::size_t count = std::max<std::size_t>(1, std::min(threads, n));
    std::vector<std::jthread> pool;
    pool.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) pool.emplace_back(loop);
    loop();
}

}  // namespace

Result<void> download_all(Job& job, Task task, std::vector<DownloadItem> items, std::string_view source,
                          std::size_t concurrency, const BatchOptions& options) {
    concurrency = std::max<std::size_t>(1, concurrency);
    const std::string label(task_info(task).label);
    const auto stopped = [&] { return options.stop.stop_requested(); };
    const auto cancelled = [&] { return fail(label + "已取消"); };
    // Files already in place cost a metadata read (and a hash when a SHA-1 is given, unless the
    // record vouches for the file).
    std::vector<char> valid(items.size(), 0);
    const std::size_t checkers = std::min<std::size_t>(concurrency, std::max(1u, std::thread::hardware_concurrency()));
    run_parallel(items.size(), checkers, [&](std::size_t i) {
        if (!stopped()) valid[i] = file_is_valid(items[i], options.verified);
    });
    if (stopped()) return cancelled();
    std::vector<DownloadItem> todo;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!valid[i]) todo.push_back(std::move(items[i]));
    if (todo.empty()) return {};

    const std::uint64_t n = todo.size();
    job.log(Level::info, label + "：需要下载 " + std::to_string(n) + " 个文件");
    Progress progress = job.progress(task, n);

    // What killed downloads left behind goes first, each folder listed once for the batch.
    std::vector<std::filesystem::path> targets;
    targets.reserve(todo.size());
    for (const auto& item : todo) targets.push_back(item.path);
    sweep_stale_temps(targets);

    std::mutex mutex;
    std::vector<Error> errors;
    const std::string src(source);
    run_parallel(todo.size(), concurrency, [&](std::size_t i) {
        if (stopped()) return;
        auto r = fetch(todo[i], src, true);
        if (r && *r && todo[i].sha1 && options.verified) options.verified->add(todo[i].path, *todo[i].sha1, **r);
        if (!r) {
            std::lock_guard lock(mutex);
            errors.push_back(std::move(r.error()));
        }
        progress.advance();
    });

    if (stopped()) return cancelled();
    if (errors.empty()) {
        job.log(Level::success, label + "完成");
        return {};
    }
    for (std::size_t i = 0; i < errors.size() && i < 5; ++i)
        job.log(Level::error, errors[i].message + (errors[i].detail.empty() ? "" : " -> " + errors[i].detail));
    return fail(label + "：" + std::to_string(errors.size()) + " 个文件下载失败，可尝试切换下载源后重试", errors.front());
}

}  // namespace quarn
