#include "util/download.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "util/candidates.hpp"
#include "util/checked_files.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/parallel.hpp"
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

// One candidate's answer: nothing when the file is in place (with its stamp in `placed` when
// known); the candidate's error otherwise, with `fatal` set when the download must stop at once.
std::optional<Error> judge_candidate(const DownloadItem& item, const std::string& url, FileSink& sink,
                                     Result<http::Response> r, std::optional<Error>& fatal,
                                     std::optional<platform::FileStamp>& placed) {
    if (sink.fatal()) {
        fatal = sink.fatal();
        return fatal;
    }
    if (!r) return std::move(r.error());
    if (r->error_status()) return r->status_error();
    if (sink.oversize()) return Error{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url};
    if (r->body_error) return Error{*r->body_error, r->body_stalled ? ErrorKind::stalled : ErrorKind::network, url};
    if (sink.bytes() == 0) return Error{"空响应文件 (" + host_of(url) + ")", ErrorKind::other, url};
    if (item.sha1 && !hex_digest_equal(*item.sha1, sink.sha1())) return Error{digest_mismatch_text("SHA-1", host_of(url)), ErrorKind::other, url};
    if (item.sha256 && !hex_digest_equal(*item.sha256, sink.sha256())) return Error{digest_mismatch_text("SHA-256", host_of(url)), ErrorKind::other, url};
    if (item.size && sink.bytes() != *item.size) return Error{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url};
    auto c = sink.commit();
    if (!c) {
        fatal = c.error();
        return fatal;
    }
    placed = *c;
    return std::nullopt;
}

constexpr int kPasses = 4;
constexpr std::chrono::milliseconds kPassDelay{350};  // times the pass number, before a later pass

using Fetched = Result<std::optional<platform::FileStamp>>;

// The file's name as the user knows it, from its address.
std::string file_name_of(const DownloadItem& item) {
    std::string_view name = item.url;
    name = name.substr(0, name.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
    return clip_text(name.empty() ? host_of(item.url) : std::string(name), 60);
}

// One file on its way over its candidate addresses, pass after pass, driven by the clients'
// event loops: each answer is judged where it arrives and the next try started from there. An
// address on which a try stalled or crawled is not tried again for this file; the others keep
// their passes.
struct Fetch {
    const DownloadItem& item;
    std::vector<std::string> urls;
    std::function<bool()> stopped;       // no further try once this answers true
    std::function<void(Fetched)> ended;  // called once, on an event loop
    const Job* job = nullptr;            // where each failed try is logged, if anywhere
    int pass = 0;
    std::size_t candidate = 0;
    std::vector<char> given_up = std::vector<char>(urls.size(), 0);
    Error last;
    std::unique_ptr<FileSink> sink;

    // Moves on to the next address worth a try; false when none is left. `new_pass` tells
    // whether it begins a later pass.
    bool next(bool& new_pass) {
        new_pass = false;
        if (std::ranges::all_of(given_up, [](char g) { return g != 0; })) return false;
        do {
            if (++candidate == urls.size()) {
                candidate = 0;
                new_pass = true;
                if (++pass == kPasses) return false;
            }
        } while (given_up[candidate]);
        return true;
    }
};

// "无法下载 {name}：{last error}": the file's name says what could not be had, the cause names the
// host; the address goes to the log. The page says "失败" once, in its own frame.
Error final_error(const DownloadItem& item, const Error& last) {
    return Error{"无法下载 " + file_name_of(item) + "：" + last.message, last.kind, address_detail(item.url, last.detail)};
}

void try_next(std::shared_ptr<Fetch> f, std::chrono::milliseconds delay) {
    f->sink = std::make_unique<FileSink>(f->item);
    const std::string& url = f->urls[f->candidate];
    http::BodySink* sink = f->sink.get();
    start_with_fallback(http::Request::get(url), sink, [f = std::move(f)](Result<http::Response> r) mutable {
        std::optional<Error> fatal;
        std::optional<platform::FileStamp> placed;
        auto error = judge_candidate(f->item, f->urls[f->candidate], *f->sink, std::move(r), fatal, placed);
        f->sink.reset();  // an unused temporary file goes now
        if (!error) return f->ended(placed);
        if (fatal) return f->ended(std::unexpected(std::move(*fatal)));
        f->last = std::move(*error);
        const bool stalled = f->last.kind == ErrorKind::stalled;
        if (stalled) f->given_up[f->candidate] = 1;
        // One line for each failed try, so that the log shows what a waiting task is doing.
        if (f->job)
            f->job->log(Level::warn, file_name_of(f->item) + "：" + f->last.message +
                                         (stalled ? "，此文件不再尝试该地址" : ""));
        bool new_pass = false;
        if (!f->next(new_pass) || (f->stopped && f->stopped()))
            return f->ended(std::unexpected(final_error(f->item, f->last)));
        try_next(std::move(f), new_pass ? kPassDelay * f->pass : std::chrono::milliseconds(0));
    }, delay);
}

// Starts fetching the item (see `download_file`); `ended` runs once, on an event loop, unless
// this answers an error at once. `swept`: the batch has already removed what killed downloads
// of this file left behind.
std::optional<Error> start_fetch(const DownloadItem& item, DownloadSource source, const Job* job,
                                 std::function<bool()> stopped, std::function<void(Fetched)> ended, bool swept = false) {
    if (item.url.empty()) return Error{"缺少下载地址: " + path_text(item.path)};
    if (!swept) sweep_stale_temps(item.path);  // left by downloads of this file that were killed
    auto f = std::make_shared<Fetch>(Fetch{.item = item, .urls = candidate_urls(item.url, source),
                                           .stopped = std::move(stopped), .ended = std::move(ended), .job = job});
    if (f->urls.empty()) return final_error(item, Error{});
    try_next(std::move(f), std::chrono::milliseconds(0));
    return std::nullopt;
}

// `download_file`, answering the stamp of the file it placed when known.
Fetched fetch(const DownloadItem& item, DownloadSource source, const Job* job) {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Fetched> answer;
    if (auto e = start_fetch(item, source, job, {}, [&](Fetched r) {
            std::lock_guard lock(mutex);  // notified under the lock: the waiter may return at once
            answer = std::move(r);
            cv.notify_all();
        }))
        return std::unexpected(std::move(*e));
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

}  // namespace

Result<void> download_file(const DownloadItem& item, DownloadSource source, const Job* job) {
    auto r = fetch(item, source, job);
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

}  // namespace

std::vector<std::size_t> invalid_files(std::size_t count, const std::function<DownloadItem(std::size_t)>& item,
                                       std::size_t concurrency, const BatchOptions& options) {
    const std::vector<char> valid = check_files(count, item, concurrency, options);
    std::vector<std::size_t> out;
    if (options.stop.stop_requested()) return out;
    for (std::size_t i = 0; i < count; ++i)
        if (!valid[i]) out.push_back(i);
    return out;
}

Result<void> download_all(Job& job, TaskInfo task, std::vector<DownloadItem> items, std::size_t concurrency,
                          const BatchOptions& options) {
    concurrency = std::max<std::size_t>(1, concurrency);
    const std::string label(task.label);
    const auto stopped = [&] { return options.stop.stop_requested(); };
    const auto cancelled = [&] { return fail(label + "已取消"); };
    // Files already in place cost a metadata read (and a hash when a SHA-1 is given, unless the
    // record vouches for the file).
    const std::vector<char> valid = check_files(items.size(), [&](std::size_t i) -> const DownloadItem& { return items[i]; },
                                                concurrency, options);
    if (stopped()) return cancelled();
    std::vector<DownloadItem> todo;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!valid[i]) todo.push_back(std::move(items[i]));
    if (todo.empty()) return {};

    const std::uint64_t n = todo.size();
    job.log(Level::info, label + "：需要下载 " + std::to_string(n) + " 个文件");
    Progress progress = job.progress(task, n);

    // What killed downloads left behind goes first, each folder listed once for the batch.
    sweep_stale_temps(todo.size(), [&](std::size_t i) -> const std::filesystem::path& { return todo[i].path; });

    // At most `concurrency` files on their way; each one that ends starts the next from its
    // event loop, so the transfers need no thread each. This thread only waits for the last.
    std::mutex mutex;
    std::condition_variable all_ended;
    std::size_t on_the_way = 0;
    std::vector<Error> errors;
    bool other_source_helps = false;  // a file that failed has an address the other source would try
    std::atomic<std::size_t> next{0};
    const DownloadSource source = job.source();
    const auto failed = [&](const DownloadItem& item, Error e) {
        const bool helps = other_source_adds(item.url, source);
        std::lock_guard lock(mutex);
        errors.push_back(std::move(e));
        other_source_helps = other_source_helps || helps;
    };
    // Starts the next file that is to be fetched; false when none is left (or a stop came).
    std::function<bool()> start_next = [&]() -> bool {
        for (;;) {
            if (stopped()) return false;
            const std::size_t i = next.fetch_add(1);
            if (i >= todo.size()) return false;
            const auto ended = [&, i](Fetched r) {
                if (r && *r && todo[i].sha1 && options.verified) options.verified->add(todo[i].path, *todo[i].sha1, **r);
                if (!r) failed(todo[i], std::move(r.error()));
                progress.advance();
                if (start_next()) return;
                std::lock_guard lock(mutex);  // notified under the lock: the waiter may return at once
                if (--on_the_way == 0) all_ended.notify_all();
            };
            auto e = start_fetch(todo[i], source, &job, stopped, ended, true);
            if (!e) return true;
            failed(todo[i], std::move(*e));
            progress.advance();
        }
    };
    for (std::size_t k = 0; k < concurrency; ++k) {
        {
            std::lock_guard lock(mutex);
            ++on_the_way;
        }
        if (start_next()) continue;
        std::lock_guard lock(mutex);
        --on_the_way;
        break;
    }
    {
        std::unique_lock lock(mutex);
        all_ended.wait(lock, [&] { return on_the_way == 0; });
    }

    if (stopped()) return cancelled();
    if (errors.empty()) {
        job.log(Level::success, label + "完成");
        return {};
    }
    for (std::size_t i = 0; i < errors.size() && i < 5; ++i)
        job.log(Level::error, errors[i].message + (errors[i].detail.empty() ? "" : " -> " + errors[i].detail));
    // Switching the source is advised only where it would try another address.
    const std::string advice = other_source_helps ? "可尝试切换下载源后重试" : "请检查网络连接后稍后重试";
    return fail(label + "：" + std::to_string(errors.size()) + " 个文件没能下载，" + advice, errors.front());
}

}  // namespace quarn
