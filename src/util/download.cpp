#include "util/download.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
    // The item's own look at the finished body, through the temporary file's descriptor.
    std::optional<Error> checked() const {
        if (!item_.check || !file_) return std::nullopt;
        return item_.check(file_->fd());
    }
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

// What kind of trouble a try's failure is, for the advice.
enum class Trouble { transport, missing, server, mismatch, local, no_address, other };

Trouble trouble_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::network:
        case ErrorKind::stalled: return Trouble::transport;
        case ErrorKind::not_found: return Trouble::missing;
        case ErrorKind::server:
        case ErrorKind::busy: return Trouble::server;
        default: return Trouble::other;
    }
}

// A failed try: its error, the kind of trouble it is, whether the download must stop at once (the
// file cannot be written here) and whether its address is worth no further pass for the file.
struct Judged {
    Error error;
    Trouble trouble = Trouble::other;
    bool fatal = false;
    bool spent = false;
};

// A file's last failure, where the batch reads it.
struct Outcome {
    Error cause;
    Trouble trouble = Trouble::other;
};

// One candidate's answer: nothing when the file is in place (with its stamp in `placed` when
// known), what failed otherwise.
std::optional<Judged> judge_candidate(const DownloadItem& item, const std::string& url, FileSink& sink,
                                      Result<http::Response> r, std::optional<platform::FileStamp>& placed) {
    if (sink.fatal()) return Judged{*sink.fatal(), Trouble::local, true};
    if (!r) {
        const Trouble trouble = trouble_of(r.error().kind);
        return Judged{std::move(r.error()), trouble};
    }
    if (r->error_status()) return Judged{r->status_error(), trouble_of(r->status_error().kind)};
    // A body past what the file may weigh would be so again at the next pass.
    if (sink.oversize() && !item.size)
        return Judged{{"文件超过 " + std::to_string(item.max_size >> 20) + " MB，已停止接收 (" + host_of(url) + ")", ErrorKind::other, url},
                      Trouble::mismatch, false, true};
    if (sink.oversize()) return Judged{{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url}, Trouble::mismatch, false, true};
    if (r->body_error)
        return Judged{{*r->body_error, r->body_stalled ? ErrorKind::stalled : ErrorKind::network, url}, Trouble::transport};
    if (sink.bytes() == 0) return Judged{{"空响应文件 (" + host_of(url) + ")", ErrorKind::other, url}};
    if (item.sha1 && !hex_digest_equal(*item.sha1, sink.sha1()))
        return Judged{{digest_mismatch_text("SHA-1", host_of(url)), ErrorKind::other, url}, Trouble::mismatch};
    if (item.sha256 && !hex_digest_equal(*item.sha256, sink.sha256()))
        return Judged{{digest_mismatch_text("SHA-256", host_of(url)), ErrorKind::other, url}, Trouble::mismatch};
    if (item.size && sink.bytes() != *item.size)
        return Judged{{"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url}, Trouble::mismatch};
    if (auto wrong = sink.checked())
        return Judged{{wrong->message + " (" + host_of(url) + ")", ErrorKind::other, address_detail(url, wrong->detail)},
                      Trouble::mismatch};
    auto c = sink.commit();
    if (!c) return Judged{std::move(c.error()), Trouble::local, true};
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

struct Fetch;

// What a fetch reports to, beyond its end.
struct FetchHooks {
    std::function<bool()> stopped;  // no further try once this answers true
    Progress* progress = nullptr;   // where the bytes received are counted, if anywhere
    Outcome* outcome = nullptr;     // where the last try's failure is left when the file fails
    TryLog* tries = nullptr;        // where failed tries are logged, if anywhere
    // Where a file whose try stalled waits for its turn again (a batch's queue), if anywhere;
    // without it the next try follows at once.
    std::function<void(std::shared_ptr<Fetch>)> park;
    std::size_t index = 0;  // the file's place in its batch
};

// One file on its way over its candidate addresses, driven by the clients' event loops: each
// answer is judged where it arrives and the next try started from there. Each address has up to
// `kPasses` tries, the tries going round the addresses in order, hosts the task asks last (a try
// on them stalled, they refused a connection or did not resolve) after the others and hosts it
// gave up not at all. An address on which a try stalled is tried again only when the file has no
// other address left (an outage is waited out there); one whose body was longer than the file may
// weigh is not tried again.
struct Fetch {
    const DownloadItem& item;
    std::vector<std::string> urls;
    std::function<void(Fetched)> ended;  // called once, on an event loop
    const Job* job = nullptr;            // where hosts given up are told, if anywhere
    FetchHooks hooks;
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
    Trouble last_trouble = Trouble::other;
    std::unique_ptr<FileSink> sink;

    bool usable(std::size_t i) {
        const Address& a = addresses[i];
        return a.tries < kPasses && !hosts->given_up(a.host, job);
    }

    bool eligible(std::size_t i) {
        const Address& a = addresses[i];
        if (a.stalls == 0) return usable(i);
        if (a.stalls >= kStallTries || hosts->given_up(a.host, job)) return false;
        for (std::size_t j = 0; j < addresses.size(); ++j)
            if (j != i && addresses[j].stalls == 0 && usable(j)) return false;
        return true;
    }

    // The address of the next try: the fewest tries first, hosts the task asks last after the
    // others, else in order. False when none is left.
    bool next() {
        std::optional<std::size_t> best;
        auto key = [&](std::size_t i) {
            return std::tuple(hosts->asked_last(addresses[i].host), std::min(addresses[i].tries, kPasses), i);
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

    bool stopped() const { return hooks.stopped && hooks.stopped(); }

    // A try that failed: counted for its address, remembered for its host, logged.
    void failed(Judged j) {
        last = std::move(j.error);
        last_trouble = j.trouble;
        Address& a = addresses[candidate];
        a.tries = j.spent ? std::max(a.tries + 1, kPasses) : a.tries + 1;
        if (last.kind == ErrorKind::stalled && !hosts->given_up(a.host, job)) {
            ++a.stalls;
            hosts->stalled(a.host, job);
        }
        if (hooks.tries) hooks.tries->failed(file_name_of(item), last.message);
    }
};

// "无法下载 {name}：{last error}": the file's name says what could not be had, the cause names the
// host; the address goes to the log. The page says "失败" once, in its own frame.
Error final_error(const DownloadItem& item, const Error& last) {
    return Error{"无法下载 " + file_name_of(item) + "：" + last.message, last.kind, address_detail(item.url, last.detail)};
}

// The file's failure, its cause left where the batch reads it.
Error failure_of(Fetch& f) {
    if (f.last.message.empty() && !f.addresses.empty()) {  // every host given up before a try
        f.last = Error{given_up_text(f.addresses.front().host), ErrorKind::stalled, f.urls.front()};
        f.last_trouble = Trouble::transport;
    }
    if (f.hooks.outcome) *f.hooks.outcome = {f.last, f.last_trouble};
    return final_error(f.item, f.last);
}

void try_next(std::shared_ptr<Fetch> f, std::chrono::milliseconds delay);

// The file's next try, or its failure when it has none left (or a stop was asked); then `ended`
// is not called.
std::optional<Error> go_on(std::shared_ptr<Fetch> f) {
    if (!f->next() || f->stopped()) return failure_of(*f);
    const auto delay = f->delay();
    try_next(std::move(f), delay);
    return std::nullopt;
}

void try_next(std::shared_ptr<Fetch> f, std::chrono::milliseconds delay) {
    f->sink = std::make_unique<FileSink>(f->item, f->hooks.progress);
    const std::string& url = f->urls[f->candidate];
    http::BodySink* sink = f->sink.get();
    http::Request request = http::Request::get(url);
    request.line_host = f->hosts->host(f->addresses[f->candidate].host);
    start_with_fallback(std::move(request), sink, [f = std::move(f)](Result<http::Response> r) mutable {
        std::optional<platform::FileStamp> placed;
        auto judged = judge_candidate(f->item, f->urls[f->candidate], *f->sink, std::move(r), placed);
        const std::uint64_t received = f->sink->bytes();
        f->sink.reset();  // an unused temporary file goes now
        if (!judged) return f->ended(placed);
        if (f->hooks.progress) f->hooks.progress->discard(received);  // what was thrown away is not kept
        if (judged->fatal) {
            if (f->hooks.outcome) *f->hooks.outcome = {judged->error, judged->trouble};
            return f->ended(std::unexpected(std::move(judged->error)));
        }
        const bool stall = judged->error.kind == ErrorKind::stalled;
        f->failed(std::move(*judged));
        // A file whose try stalled makes way for the files not tried yet. The queue owns it from
        // there (another loop may take it, and end it, at once): its hook is called from a copy.
        if (stall && f->hooks.park && !f->stopped()) {
            const auto park = f->hooks.park;
            return park(std::move(f));
        }
        if (auto e = go_on(f)) f->ended(std::unexpected(std::move(*e)));
    }, delay);
}

// Starts fetching the item (see `download_file`); `ended` runs once, on an event loop, unless
// this answers an error at once. `swept`: the batch has already removed what killed downloads
// of this file left behind.
std::optional<Error> start_fetch(const DownloadItem& item, DownloadSource source, const Job* job,
                                 std::function<void(Fetched)> ended, FetchHooks hooks, bool swept = false) {
    if (item.url.empty()) {
        if (hooks.outcome) *hooks.outcome = {Error{"缺少下载地址"}, Trouble::no_address};
        return Error{"缺少下载地址: " + path_text(item.path)};
    }
    if (!swept) sweep_stale_temps(item.path);  // left by downloads of this file that were killed
    auto f = std::make_shared<Fetch>(Fetch{.item = item, .urls = candidate_urls(item.url, source), .ended = std::move(ended),
                                           .job = job, .hooks = std::move(hooks)});
    if (f->urls.empty()) {
        if (f->hooks.outcome) *f->hooks.outcome = {Error{}, Trouble::no_address};
        return final_error(item, Error{});
    }
    return go_on(std::move(f));
}

// `download_file`, answering the stamp of the file it placed when known.
Fetched fetch(const DownloadItem& item, DownloadSource source, const Job* job, TryLog* tries) {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Fetched> answer;
    if (auto e = start_fetch(item, source, job, [&](Fetched r) {
            std::lock_guard lock(mutex);  // notified under the lock: the waiter may return at once
            answer = std::move(r);
            cv.notify_all();
        }, {.tries = tries}))
        return std::unexpected(std::move(*e));
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

}  // namespace

Result<void> download_file(const DownloadItem& item, DownloadSource source, const Job* job) {
    std::optional<TryLog> tries;
    if (job) tries.emplace(*job);
    auto r = fetch(item, source, job, tries ? &*tries : nullptr);
    if (tries) tries->summarise();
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

// A file of a batch that failed: its error, its last try's failure and the kind of trouble it
// is, and whether the other download source would try an address for it that this one did not.
struct Failed {
    Error error;
    Outcome last;
    bool other_source_helps = false;
};

// "{label}：{n} 个文件没能下载，{cause}，{advice}": the cause of the commonest trouble among the
// files (its first one's words, which name the host), and the advice that fits it: the network
// or a later try for what may pass, nothing more where the file is not there or did not check
// out, nothing of the network where the file could not be written here. Switching the source is
// advised only where it would try another address.
std::string batch_failure_text(const std::string& label, const std::vector<Failed>& errors) {
    constexpr std::size_t kTroubles = static_cast<std::size_t>(Trouble::other) + 1;
    std::array<std::size_t, kTroubles> count{};
    const auto index = [](const Failed& e) { return static_cast<std::size_t>(e.last.trouble); };
    for (const auto& e : errors) ++count[index(e)];
    const Failed* first = nullptr;  // the first failure of the commonest trouble
    for (const auto& e : errors)
        if (!first || count[index(e)] > count[index(*first)]) first = &e;
    const Trouble main = first->last.trouble;
    bool helps = false;
    for (const auto& e : errors) helps = helps || (e.last.trouble == main && e.other_source_helps);
    const std::string& said = first->last.cause.message;
    // A system's sentence keeps its reason, at its end.
    const std::string cause = main == Trouble::no_address ? "缺少下载地址"
                              : main == Trouble::local    ? clip_middle(said, 100)
                                                          : clip_text(said, 60);
    std::string advice;
    switch (main) {
        case Trouble::transport: advice = helps ? "可尝试切换下载源后重试" : "请检查网络连接后稍后重试"; break;
        case Trouble::missing:
        case Trouble::mismatch: advice = helps ? "可尝试切换下载源后重试" : ""; break;
        case Trouble::server: advice = helps ? "请稍后重试或切换下载源" : "请稍后重试"; break;
        case Trouble::local:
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

    // At most `concurrency` files on their way, and beyond one no more than the job's line has
    // room for (`http::Line::file_limit`), each in a slot of the batch. A file that ends, or whose
    // try stalled, hands its slot on from its event loop: to a file not tried yet, else to one
    // whose try stalled (in the order they stalled), so that the transfers need no thread each
    // and a file that stalled waits behind the files not tried yet. This thread waits for the
    // last, and looks once a second whether the line has room for more.
    http::Line& line = job.hosts().line();
    TryLog tries(job);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t on_the_way = 0;  // slots in use
    std::size_t next = 0;        // of `todo`, the next file not tried yet
    std::deque<std::shared_ptr<Fetch>> parked;  // files whose try stalled, waiting for a slot
    std::vector<Failed> errors;
    std::vector<Outcome> outcomes(todo.size());  // of each file that failed, its last try's failure
    const DownloadSource source = job.source();
    const auto failed = [&](std::size_t k, const DownloadItem& of, Error e) {
        Failed f{std::move(e), std::move(outcomes[k]), other_source_adds(of.url, source)};
        std::lock_guard lock(mutex);
        errors.push_back(std::move(f));
    };
    // Gives a slot to the next file to go, the slot held (`held`: that of a file that ended or
    // waits) or a new one where there is room. A slot that stays free is given back, and the
    // waiter told, under the lock: nothing of the batch is touched after that. Once a stop is
    // asked no file is started, and the files waiting end one by one. True when a file took it.
    std::function<bool(bool)> turn;
    std::function<void(std::shared_ptr<Fetch>)> park = [&](std::shared_ptr<Fetch> f) {
        {
            std::lock_guard lock(mutex);
            parked.push_back(std::move(f));
        }
        turn(true);
    };
    turn = [&](bool held) -> bool {
        for (;;) {
            std::optional<std::size_t> fresh;
            std::shared_ptr<Fetch> waited;
            {
                std::lock_guard lock(mutex);
                const std::size_t others = on_the_way - (held ? 1 : 0);
                const std::size_t line_others = line.files() - (held ? 1 : 0);
                const bool room = others < concurrency && (others == 0 || line_others < line.file_limit(http::Line::clock::now()));
                if (stopped()) {
                    if (!parked.empty()) waited = std::move(parked.front()), parked.pop_front();
                } else if (room && next < todo.size()) {
                    fresh = next++;
                } else if (room && !parked.empty()) {
                    waited = std::move(parked.front()), parked.pop_front();
                }
                if (!fresh && !waited) {
                    if (held) {
                        --on_the_way;
                        line.file_ended();
                        changed.notify_all();
                    }
                    return false;
                }
                if (!held) {
                    ++on_the_way;
                    line.file_started();
                    held = true;
                }
            }
            std::optional<Error> e;
            std::size_t k = 0;
            std::shared_ptr<const DownloadItem> of;
            if (fresh) {
                k = *fresh;
                of = std::make_shared<const DownloadItem>(item(todo[k]));
                auto ended = [&, k, of](Fetched r) {
                    if (r && *r && of->sha1 && options.verified) options.verified->add(of->path.native(), *of->sha1, **r);
                    if (!r) failed(k, *of, std::move(r.error()));
                    progress.advance();
                    turn(true);
                };
                e = start_fetch(*of, source, &job, ended,
                                {.stopped = stopped, .progress = &progress, .outcome = &outcomes[k], .tries = &tries,
                                 .park = park, .index = k},
                                true);
            } else {
                k = waited->hooks.index;
                e = go_on(waited);
            }
            if (!e) return true;  // the slot is the file's now
            // The file failed at once: its slot goes to the next.
            failed(k, of ? *of : waited->item, std::move(*e));
            progress.advance();
        }
    };
    while (turn(false)) {
    }
    {
        std::unique_lock lock(mutex);
        while (on_the_way > 0 || !parked.empty() || (next < todo.size() && !stopped())) {
            changed.wait_for(lock, std::chrono::seconds(1));
            lock.unlock();
            while (turn(false)) {
            }
            lock.lock();
        }
    }

    tries.summarise();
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
