#include "util/download.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>

#include "util/candidates.hpp"
#include "util/checked_files.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/parallel.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn {

namespace {

// Streams the final body of one candidate into a temporary file, hashing as it goes.
class FileSink final : public http::BodySink {
public:
    FileSink(const DownloadItem& item, Progress* progress) : item_(item), progress_(progress) {}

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
        if (progress_) progress_->received(chunk.size());
        // Stop as soon as the body is longer than it may be: its declared size, else the most
        // that a file of its kind weighs.
        if (bytes_ > item_.size.value_or(item_.max_size)) {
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

    // The declared size has arrived and a digest will tell whether it is the file: what the
    // server might still send is not waited for.
    bool complete() const override {
        return item_.size && (item_.sha1 || item_.sha256) && bytes_ == *item_.size && !fatal_ && file_;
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
    Progress* progress_;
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
    if (sink.oversize() && !item.size)
        return Error{"文件超过 " + std::to_string(item.max_size >> 20) + " MB，已停止接收 (" + host_of(url) + ")", ErrorKind::other, url};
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
constexpr std::chrono::milliseconds kPassDelay{350};  // times the try's number on its address (at most 3)
// The most tries on an address where each stalled, while the file has nothing else to ask; the
// task's outage allowance ends them sooner when the host stays silent (util/host_health.hpp).
constexpr int kStallTries = 8;

using Fetched = Result<std::optional<platform::FileStamp>>;

// The file's name as the user knows it: the name it is written under (an address may end in
// "download" or a digest), else the last piece of its address.
std::string file_name_of(const DownloadItem& item) {
    if (const std::string target = path_text(item.path.filename()); !target.empty()) return clip_text(target, 60);
    std::string_view name = item.url;
    name = name.substr(0, name.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
    return clip_text(name.empty() ? host_of(item.url) : std::string(name), 60);
}

// One file on its way over its candidate addresses, driven by the clients' event loops: each
// answer is judged where it arrives and the next try started from there. Each address has up to
// `kPasses` tries, the tries going round the addresses in order, hosts on which a try of the
// task stalled asked last and abandoned hosts not at all. An address on which a try stalled is
// tried again only when the file has no other address left (an outage is waited out there).
struct Fetch {
    const DownloadItem& item;
    std::vector<std::string> urls;
    std::function<bool()> stopped;       // no further try once this answers true
    std::function<void(Fetched)> ended;  // called once, on an event loop
    const Job* job = nullptr;            // where failed tries are logged, if anywhere
    Progress* progress = nullptr;        // where the bytes received are counted, if anywhere
    Error* cause = nullptr;              // where the last try's failure is left when the file fails
    std::shared_ptr<HostHealth> own_hosts;  // without a job, what this file has learnt
    HostHealth* hosts = job ? &job->hosts() : (own_hosts = std::make_shared<HostHealth>()).get();
    struct Address {
        std::string host;
        int tries = 0;
        int stalls = 0;
    };
    std::vector<Address> addresses = [&] {
        std::vector<Address> out;
        for (const auto& url : urls) out.push_back({host_of(url)});
        return out;
    }();
    std::size_t candidate = 0;
    Error last;
    std::unique_ptr<FileSink> sink;

    bool usable(std::size_t i) const {
        const Address& a = addresses[i];
        return a.tries < kPasses && !hosts->is_abandoned(a.host);
    }

    bool eligible(std::size_t i) const {
        const Address& a = addresses[i];
        if (a.stalls == 0) return usable(i);
        if (a.stalls >= kStallTries || hosts->is_abandoned(a.host)) return false;
        for (std::size_t j = 0; j < addresses.size(); ++j)
            if (j != i && addresses[j].stalls == 0 && usable(j)) return false;
        return true;
    }

    // The address of the next try: the fewest tries first, hosts that stalled for the task
    // after the others, else in order. False when none is left.
    bool next() {
        std::optional<std::size_t> best;
        auto key = [&](std::size_t i) {
            return std::tuple(hosts->is_stalled(addresses[i].host), std::min(addresses[i].tries, kPasses), i);
        };
        for (std::size_t i = 0; i < addresses.size(); ++i)
            if (eligible(i) && (!best || key(i) < key(*best))) best = i;
        if (!best) return false;
        candidate = *best;
        return true;
    }

    std::chrono::milliseconds delay() const {
        return kPassDelay * std::min(addresses[candidate].tries, 3);
    }

    // A try that failed: counted for its address, remembered for its host, logged.
    void failed(Error e) {
        last = std::move(e);
        Address& a = addresses[candidate];
        ++a.tries;
        if (last.kind == ErrorKind::stalled && !hosts->is_abandoned(a.host)) {
            ++a.stalls;
            hosts->stalled(a.host, job);
        }
        if (job) hosts->failed_try(*job, file_name_of(item), last.message);
    }
};

// "无法下载 {name}：{last error}": the file's name says what could not be had, the cause names the
// host; the address goes to the log. The page says "失败" once, in its own frame.
Error final_error(const DownloadItem& item, const Error& last) {
    return Error{"无法下载 " + file_name_of(item) + "：" + last.message, last.kind, address_detail(item.url, last.detail)};
}

// The file's failure, its cause left where the batch reads it.
Error failure_of(Fetch& f) {
    if (f.last.message.empty() && !f.addresses.empty())  // every host given up before a try
        f.last = Error{f.addresses.front().host + " 长时间没有送来数据，本次任务不再向它下载", ErrorKind::stalled, f.urls.front()};
    if (f.cause) *f.cause = f.last;
    return final_error(f.item, f.last);
}

void try_next(std::shared_ptr<Fetch> f, std::chrono::milliseconds delay) {
    f->sink = std::make_unique<FileSink>(f->item, f->progress);
    const std::string& url = f->urls[f->candidate];
    http::BodySink* sink = f->sink.get();
    http::Request request = http::Request::get(url);
    request.rate_group = f->hosts->group(f->addresses[f->candidate].host);
    start_with_fallback(std::move(request), sink, [f = std::move(f)](Result<http::Response> r) mutable {
        std::optional<Error> fatal;
        std::optional<platform::FileStamp> placed;
        auto error = judge_candidate(f->item, f->urls[f->candidate], *f->sink, std::move(r), fatal, placed);
        f->sink.reset();  // an unused temporary file goes now
        if (!error) return f->ended(placed);
        if (fatal) {
            if (f->cause) *f->cause = *fatal;
            return f->ended(std::unexpected(std::move(*fatal)));
        }
        f->failed(std::move(*error));
        if (!f->next() || (f->stopped && f->stopped())) return f->ended(std::unexpected(failure_of(*f)));
        try_next(std::move(f), f->delay());
    }, delay);
}

// Starts fetching the item (see `download_file`); `ended` runs once, on an event loop, unless
// this answers an error at once. `swept`: the batch has already removed what killed downloads
// of this file left behind.
std::optional<Error> start_fetch(const DownloadItem& item, DownloadSource source, const Job* job,
                                 std::function<bool()> stopped, std::function<void(Fetched)> ended, bool swept = false,
                                 Progress* progress = nullptr, Error* cause = nullptr) {
    if (item.url.empty()) {
        if (cause) *cause = Error{"缺少下载地址"};
        return Error{"缺少下载地址: " + path_text(item.path)};
    }
    if (!swept) sweep_stale_temps(item.path);  // left by downloads of this file that were killed
    auto f = std::make_shared<Fetch>(Fetch{.item = item, .urls = candidate_urls(item.url, source), .stopped = std::move(stopped),
                                           .ended = std::move(ended), .job = job, .progress = progress, .cause = cause});
    if (f->urls.empty()) {
        if (cause) *cause = Error{};
        return final_error(item, Error{});
    }
    if (!f->next()) return failure_of(*f);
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
    if (job) job->hosts().summarise(*job);
    if (!r) return std::unexpected(std::move(r.error()));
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

// A file of a batch that failed: its error, its last try's failure, and whether the other
// download source would try an address for it that this one did not.
struct Failed {
    Error error;
    Error cause;
    bool other_source_helps = false;
};

// What kind of trouble a try's failure is, for the advice.
enum class Trouble { transport, missing, server, no_address, other };

Trouble trouble_of(const Error& cause) {
    if (cause.message.empty() || cause.message == "缺少下载地址") return Trouble::no_address;
    switch (cause.kind) {
        case ErrorKind::network:
        case ErrorKind::stalled: return Trouble::transport;
        case ErrorKind::not_found: return Trouble::missing;
        case ErrorKind::refused:
            // Worded by `status_failure_text`: a server error, or a busy server (429).
            if (cause.message.find(" 服务器出错（") != std::string::npos ||
                cause.message.find(" 暂时拒绝了请求（") != std::string::npos)
                return Trouble::server;
            return Trouble::other;
        default: return Trouble::other;
    }
}

// "{label}：{n} 个文件没能下载，{cause}，{advice}": the cause of the commonest trouble among the
// files (its first one's words, which name the host), and the advice that fits it. Switching the
// source is advised only where it would try another address.
std::string batch_failure_text(const std::string& label, const std::vector<Failed>& errors) {
    std::array<std::size_t, 5> count{};
    for (const auto& e : errors) ++count[static_cast<std::size_t>(trouble_of(e.cause))];
    std::optional<Trouble> main;
    for (const auto& e : errors) {
        const Trouble t = trouble_of(e.cause);
        if (!main || count[static_cast<std::size_t>(t)] > count[static_cast<std::size_t>(*main)]) main = t;
    }
    const Failed* first = nullptr;
    bool helps = false;
    for (const auto& e : errors)
        if (trouble_of(e.cause) == *main) {
            if (!first) first = &e;
            helps = helps || e.other_source_helps;
        }
    std::string cause = *main == Trouble::no_address ? "缺少下载地址" : clip_text(first->cause.message, 60);
    std::string advice;
    switch (*main) {
        case Trouble::transport: advice = helps ? "可尝试切换下载源后重试" : "请检查网络连接后稍后重试"; break;
        case Trouble::missing: advice = helps ? "可尝试切换下载源后重试" : ""; break;
        case Trouble::server: advice = helps ? "请稍后重试或切换下载源" : "请稍后重试"; break;
        case Trouble::no_address: break;
        case Trouble::other: advice = helps ? "可尝试切换下载源后重试" : "请稍后重试"; break;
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
    const auto stopped = [&] { return options.stop.stop_requested(); };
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
        if (stopped()) return cancelled();
        for (std::size_t i = 0; i < count; ++i)
            if (!valid[i]) todo.push_back(i);
    }
    if (todo.empty()) return {};

    const std::uint64_t n = todo.size();
    job.log(Level::info, label + "：需要下载 " + std::to_string(n) + " 个文件");
    Progress progress = job.progress(task, n);

    // At most `concurrency` files on their way; each one that ends starts the next from its
    // event loop, so the transfers need no thread each. This thread only waits for the last.
    std::mutex mutex;
    std::condition_variable all_ended;
    std::size_t on_the_way = 0;
    std::vector<Failed> errors;
    std::vector<Error> causes(todo.size());  // of each file that failed, its last try's failure
    std::atomic<std::size_t> next{0};
    const DownloadSource source = job.source();
    const auto failed = [&](std::size_t k, const DownloadItem& of, Error e) {
        Failed f{std::move(e), std::move(causes[k]), other_source_adds(of.url, source)};
        std::lock_guard lock(mutex);
        errors.push_back(std::move(f));
    };
    // Starts the next file that is to be fetched; false when none is left (or a stop came).
    std::function<bool()> start_next = [&]() -> bool {
        for (;;) {
            if (stopped()) return false;
            const std::size_t k = next.fetch_add(1);
            if (k >= todo.size()) return false;
            auto held = std::make_shared<const DownloadItem>(item(todo[k]));
            const auto ended = [&, k, held](Fetched r) {
                if (r && *r && held->sha1 && options.verified) options.verified->add(held->path.native(), *held->sha1, **r);
                if (!r) failed(k, *held, std::move(r.error()));
                progress.advance();
                if (start_next()) return;
                std::lock_guard lock(mutex);  // notified under the lock: the waiter may return at once
                if (--on_the_way == 0) all_ended.notify_all();
            };
            auto e = start_fetch(*held, source, &job, stopped, ended, true, &progress, &causes[k]);
            if (!e) return true;
            failed(k, *held, std::move(*e));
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

    job.hosts().summarise(job);
    if (stopped()) return cancelled();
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
