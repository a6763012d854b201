#include "util/fetch.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "util/candidates.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/http.hpp"
#include "util/jobs.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace quarn::fetching {

namespace {

using clock = http::clock;

constexpr std::chrono::milliseconds kPassDelay{350};  // times the tries its address has had (at most 3)
constexpr std::chrono::milliseconds kJudgePace{250};

// The bytes a file or a document has kept over its tries: the start of its body, hashed as it
// arrives, with the address it came from and that answer's validator.
class Partial {
public:
    explicit Partial(const DownloadItem& item) : item_(item) { reset_hashers(); }

    bool in_memory() const { return item_.path.empty(); }
    std::uint64_t kept() const { return kept_; }
    const std::string& from() const { return from_; }
    const std::optional<std::string>& validator() const { return validator_; }
    // Whether a digest will tell whether pieces from several answers make the file.
    bool checked() const { return item_.sha1 || item_.sha256; }
    // Whether a try of `url` may ask for the rest: of any address when a digest will tell whether
    // the pieces make the file; else only of the address the bytes came from, and only when its
    // answer gave a validator to ask that the rest be of the same version (`If-Range`).
    bool resumable_at(const std::string& url) const { return kept_ > 0 && (checked() || (url == from_ && validator_)); }

    // The bytes kept so far are dropped; the body starts afresh.
    void restart() {
        if (file_) file_->discard();
        file_.reset();
        memory_.clear();
        memory_.shrink_to_fit();
        kept_ = 0;
        from_.clear();
        validator_.reset();
        reset_hashers();
    }

    void came_from(const std::string& url, std::optional<std::string> validator) {
        from_ = url;
        validator_ = std::move(validator);
    }

    // Where the body goes, made before its first byte.
    Result<void> ready() {
        if (in_memory() || file_) return {};
        auto file = TempFile::create(item_.path);
        if (!file) return std::unexpected(std::move(file.error()));
        file_.emplace(std::move(*file));
        return {};
    }

    Result<void> append(std::string_view chunk) {
        if (in_memory()) {
            memory_.append(chunk);
        } else if (auto w = file_->write(chunk); !w) {
            return w;
        }
        if (sha1_) sha1_->update(chunk);
        if (sha256_) sha256_->update(chunk);
        kept_ += chunk.size();
        return {};
    }

    // The digests of the whole body; the hashers start over.
    std::string sha1() { return sha1_ ? sha1_->finish_hex() : std::string(); }
    std::string sha256() { return sha256_ ? sha256_->finish_hex() : std::string(); }
    const std::string& body() const { return memory_; }
    // The item's own look at the finished file, through the descriptor it was written by.
    std::optional<Error> refused_by_item() const {
        if (!item_.check || !file_) return std::nullopt;
        return item_.check(file_->fd());
    }
    std::string take_body() { return std::move(memory_); }

    // Renames the file over the target; answers the target's stamp when it is still the file that
    // was written here (so a record may vouch for it).
    Result<std::optional<platform::FileStamp>> commit() {
        if (!file_) return std::optional<platform::FileStamp>{};
        const auto written = platform::file_stamp(file_->temp_path());
        if (auto c = file_->commit(); !c) return std::unexpected(c.error());
        file_.reset();
        const auto placed = platform::file_stamp(item_.path);
        if (written && placed && written->same_file_and_write(*placed)) return placed;
        return std::optional<platform::FileStamp>{};
    }

private:
    void reset_hashers() {
        sha1_.reset();
        sha256_.reset();
        if (item_.sha1) sha1_.emplace(HashKind::sha1);
        if (item_.sha256) sha256_.emplace(HashKind::sha256);
    }

    const DownloadItem& item_;
    std::optional<TempFile> file_;
    std::string memory_;
    std::optional<Hasher> sha1_;
    std::optional<Hasher> sha256_;
    std::uint64_t kept_ = 0;
    std::string from_;
    std::optional<std::string> validator_;
};

// "bytes 100-199/200": where the part starts.
std::optional<std::uint64_t> range_start(const std::optional<std::string>& content_range) {
    if (!content_range) return std::nullopt;
    std::string_view v = *content_range;
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), start);
    if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
    return start;
}

// What a later request may send to ask that the rest still be of this answer: a strong ETag, else
// the date it was last changed.
std::optional<std::string> validator_of(const http::Response& head) {
    if (auto etag = head.header("ETag"); etag && !etag->starts_with("W/")) return etag;
    return head.header("Last-Modified");
}

// One try's body: into the fetch's partial body, from where it stands (a 206 that goes on from
// the bytes kept) or afresh (any other good answer).
class TrySink final : public http::BodySink {
public:
    TrySink(Partial& partial, const DownloadItem& item, std::string url, bool ranged, Progress* progress)
        : partial_(partial), item_(item), url_(std::move(url)), ranged_(ranged), progress_(progress), kept_(partial.kept()) {
        heard();
    }

    bool on_head(const http::Response& head) override {
        heard();
        if (head.error_status()) return false;  // the status decides; the body is not wanted
        if (ranged_ && head.status == 206) {
            // The rest must go on from the bytes kept and, at the address they came from under a
            // validator, be of that version: a part that names another or none (a server that
            // ignored `If-Range`) is not. Elsewhere the digest tells.
            if (range_start(head.header("Content-Range")) != partial_.kept() ||
                (url_ == partial_.from() && partial_.validator() && validator_of(head) != partial_.validator())) {
                range_mismatch_ = true;
                return false;
            }
        } else if (head.status == 206) {
            part_unasked_ = true;  // a part where the whole body was asked for
            return false;
        } else {
            drop_kept();
            partial_.came_from(url_, validator_of(head));
        }
        if (auto r = partial_.ready(); !r) {
            fatal_ = r.error();
            return false;
        }
        return true;
    }

    bool on_data(std::string_view chunk) override {
        heard();
        // Stop as soon as the body is longer than it may be: its declared size, else the most a
        // file of its kind weighs.
        if (partial_.kept() + chunk.size() > item_.size.value_or(item_.max_size)) {
            oversize_ = true;
            return false;
        }
        if (auto w = partial_.append(chunk); !w) {
            fatal_ = w.error();
            return false;
        }
        kept_.store(partial_.kept());
        if (progress_) progress_->received(chunk.size());
        return true;
    }

    std::string failure() const override {
        if (fatal_) return fatal_->message;
        return oversize_ ? "文件大小不符" : "写入失败";
    }

    // The declared size has arrived and a digest will tell whether it is the file: what the server
    // might still send is not waited for.
    bool complete() const override {
        return item_.size && partial_.checked() && partial_.kept() == *item_.size && !fatal_;
    }

    // What was kept is thrown away (counted back from the bytes kept).
    void drop_kept() {
        if (partial_.kept() == 0) return;
        if (progress_) progress_->discard(partial_.kept());
        partial_.restart();
    }

    clock::time_point last_heard() const { return clock::time_point(clock::duration(heard_.load())); }
    // The bytes kept, for a look from another thread while the try is in flight.
    std::uint64_t kept_so_far() const { return kept_.load(); }
    bool oversize() const { return oversize_; }
    bool range_mismatch() const { return range_mismatch_; }
    bool part_unasked() const { return part_unasked_; }
    bool ranged() const { return ranged_; }
    const std::optional<Error>& fatal() const { return fatal_; }

private:
    void heard() { heard_.store(clock::now().time_since_epoch().count()); }

    Partial& partial_;
    const DownloadItem& item_;
    std::string url_;
    bool ranged_;
    Progress* progress_;
    std::atomic<clock::rep> heard_{0};
    std::atomic<std::uint64_t> kept_{0};
    bool oversize_ = false;
    bool range_mismatch_ = false;
    bool part_unasked_ = false;
    std::optional<Error> fatal_;
};

FailureKind kind_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::network:
        case ErrorKind::stalled: return FailureKind::transport;
        case ErrorKind::not_found: return FailureKind::missing;
        case ErrorKind::server:
        case ErrorKind::busy: return FailureKind::server;
        default: return FailureKind::other;
    }
}

struct Address {
    std::string url;
    std::string host;
    http::Place place;
    int tries = 0;  // counted tries
    bool spent = false;
};

// One file or document on its way; it stays where it was made (its try's sink and its partial
// body refer to its item).
struct File {
    File(std::size_t index, Want want) : index(index), want(std::move(want)), partial(this->want.item) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::size_t index = 0;
    Want want;
    Partial partial;
    std::vector<Address> addresses;
    std::size_t at = 0;  // the address of the try in flight, or of the next
    clock::time_point due;
    Failure last;
    // The try in flight.
    std::unique_ptr<TrySink> sink;
    clock::time_point started;
    std::uint64_t kept_at_start = 0;  // the most it had kept before the try: what progress is over
    std::uint64_t furthest = 0;       // the most it has kept after any try
    bool silent = false;     // the try in flight has heard nothing for a while (`http::quiet_of` its window)
    bool behind = false;     // waiting: its last try stalled, so it goes after the files not tried yet
    bool told_slow = false;  // a document's slow arrival is in the log
};

// A try's end, as the driver judges it.
struct Verdict {
    std::optional<Failure> failure;  // none: the file is in place, or the document is whole
    bool fatal = false;              // the file cannot be written here: no further try
    bool spent = false;              // its address can only answer the same again
    int cost = 1;                    // counted against the address
    bool stall = false;              // nothing arrived in time
    bool slow = false;               // cut for crawling
    bool overtime = false;           // cut at its time bound
};

class Driver {
public:
    Driver(const DriverOptions& options, std::size_t count, const std::function<Want(std::size_t)>& want,
           const std::function<void(std::size_t, Outcome)>& ended)
        : options_(options), count_(count), want_(want), ended_(ended),
          window_(http::stall_window()), gap_(http::gap_of(window_)) {}

    void run() {
        std::vector<std::pair<File*, Result<http::Response>>> arrived;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                arrived.swap(arrived_);
            }
            for (auto& [file, r] : arrived) try_ended(*file, std::move(r));
            arrived.clear();
            const auto now = clock::now();
            look_at_flight(now);
            start_what_fits(now);
            std::unique_lock lock(mutex_);
            if (arrived_.empty() && flight_.empty() && waiting_.empty() && (next_ == count_ || stopped())) break;
            if (!arrived_.empty()) continue;
            const auto at = clock::now();
            auto wake = at + kJudgePace;
            for (const auto& f : waiting_)
                if (f->due > at) wake = std::min(wake, f->due);
            changed_.wait_until(lock, wake, [&] { return !arrived_.empty(); });
        }
    }

private:
    bool stopped() const { return options_.stop.stop_requested(); }
    // The line and record of hosts the batch's transfers are on.
    http::Network& net() const { return options_.hosts->network(); }

    bool usable(const File& f, std::size_t i) const {
        const Address& a = f.addresses[i];
        return !a.spent && a.tries < f.want.tries_per_address && !options_.hosts->given_up(a.host, options_.job);
    }

    // The address of the file's next try: the fewest tries first, hosts the program holds something
    // against after the others, else in order. False when none is left.
    bool choose(File& f) {
        std::optional<std::size_t> best;
        const auto now = clock::now();
        auto key = [&](std::size_t i) {
            return std::tuple(options_.hosts->asked_last(f.addresses[i].place, now), f.addresses[i].tries, i);
        };
        for (std::size_t i = 0; i < f.addresses.size(); ++i)
            if (usable(f, i) && (!best || key(i) < key(*best))) best = i;
        if (!best) return false;
        f.at = *best;
        const int tries = f.want.tries_per_address > 1 ? f.addresses[f.at].tries : 0;
        f.due = clock::now() + kPassDelay * std::min(tries, 3);
        return true;
    }

    // Whether the file has an address elsewhere worth going on at, should its try crawl.
    bool may_leave(const File& f) const {
        const auto now = clock::now();
        for (std::size_t i = 0; i < f.addresses.size(); ++i)
            if (i != f.at && f.addresses[i].host != f.addresses[f.at].host && usable(f, i) &&
                !options_.hosts->asked_last(f.addresses[i].place, now))
                return true;
        return false;
    }

    void end(std::unique_ptr<File> f, Outcome r) { ended_(f->index, std::move(r)); }

    // The file ends with its last failure.
    void give_up(std::unique_ptr<File> f) {
        if (f->last.error.message.empty() && !f->addresses.empty()) {  // every host given up before a try
            f->last = {Error{given_up_text(f->addresses.front().host), ErrorKind::stalled, f->addresses.front().url},
                       FailureKind::transport};
        }
        Failure last = std::move(f->last);
        end(std::move(f), std::unexpected(std::move(last)));
    }

    // A new file from the list, with its addresses; one that cannot go ends at once.
    std::unique_ptr<File> fresh() {
        while (next_ < count_) {
            auto f = std::make_unique<File>(next_, want_(next_));
            ++next_;
            const DownloadItem& item = f->want.item;
            if (item.url.empty()) {
                end(std::move(f), std::unexpected(Failure{Error{"缺少下载地址"}, FailureKind::no_address}));
                continue;
            }
            // Hosts held against first ordered after the others (and told); hosts the job gave up
            // stay, unused, so that the file ends saying why.
            const std::vector<std::string> all = candidate_urls(item.url, options_.source);
            std::vector<std::string> urls = options_.hosts->order(all, options_.job);
            for (const auto& url : all)
                if (std::ranges::find(urls, url) == urls.end()) urls.push_back(url);
            for (auto& url : urls) {
                http::Place place = http::place_of(url);
                f->addresses.push_back({.url = url, .host = place.host, .place = std::move(place)});
            }
            if (f->addresses.empty()) {
                end(std::move(f), std::unexpected(Failure{Error{}, FailureKind::no_address}));
                continue;
            }
            if (!choose(*f)) {
                give_up(std::move(f));
                continue;
            }
            return f;
        }
        return nullptr;
    }

    // The first file waiting whose time has come: those that failed otherwise before those whose
    // try stalled, which wait behind the files not tried yet.
    std::unique_ptr<File> due(clock::time_point now, bool behind) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if ((*it)->behind == behind && (*it)->due <= now) {
                auto f = std::move(*it);
                waiting_.erase(it);
                return f;
            }
        return nullptr;
    }

    void start_what_fits(clock::time_point now) {
        if (stopped()) {
            // No try starts; the files waiting end as they are.
            while (!waiting_.empty()) {
                auto f = std::move(waiting_.front());
                waiting_.pop_front();
                give_up(std::move(f));
            }
            return;
        }
        for (;;) {
            const auto active = static_cast<std::size_t>(std::ranges::count_if(flight_, [](const auto& f) { return !f->silent; }));
            if (active >= options_.concurrency || flight_.size() >= options_.concurrency + kMaxSilent) return;
            if (active > 0 && !net().line.room(http::kStallBytes, gap_, now)) return;
            std::unique_ptr<File> f = due(now, false);
            if (!f) f = fresh();
            if (!f) f = due(now, true);
            if (!f) return;
            launch(std::move(f), now);
        }
    }

    void launch(std::unique_ptr<File> f, clock::time_point now) {
        if (!usable(*f, f->at) && !choose(*f)) return give_up(std::move(f));
        const Address& a = f->addresses[f->at];
        http::Request request = http::Request::get(a.url);
        request.given_up = options_.hosts->given_up_flag(a.host);
        request.network = &net();
        request.may_leave = may_leave(*f);
        const bool ranged = f->partial.resumable_at(a.url);
        if (ranged) {
            request.header("Range", "bytes=" + std::to_string(f->partial.kept()) + "-");
            if (a.url == f->partial.from() && f->partial.validator()) request.header("If-Range", *f->partial.validator());
        }
        options_.hosts->met(a.host);
        f->sink = std::make_unique<TrySink>(f->partial, f->want.item, a.url, ranged, options_.progress);
        f->started = now;
        f->kept_at_start = std::max(f->furthest, f->partial.kept());
        f->silent = false;
        File* file = f.get();
        http::BodySink* sink = file->sink.get();
        flight_.push_back(std::move(f));
        start_with_fallback(std::move(request), sink, [this, file](Result<http::Response> r) {
            std::lock_guard lock(mutex_);  // notified under the lock: the driver may end at once
            arrived_.emplace_back(file, std::move(r));
            changed_.notify_all();
        });
    }

    // Tries that heard nothing for a while are silent: their place goes to the next file. A
    // document that keeps arriving slowly is told once.
    void look_at_flight(clock::time_point now) {
        const auto quiet_after = http::quiet_of(window_);
        for (auto& f : flight_) {
            f->silent = now - std::max(f->started, f->sink->last_heard()) >= quiet_after;
            if (options_.job && f->partial.in_memory() && !f->told_slow && !f->silent &&
                now - f->started >= window_) {
                f->told_slow = true;
                options_.job->log(Level::info, f->want.name + " 从 " + f->addresses[f->at].host + " 送来得很慢，仍在接收（已收到 " +
                                                   std::to_string(f->sink->kept_so_far() >> 10) + " KB）");
            }
        }
    }

    Verdict judge(File& f, Result<http::Response> r) {
        TrySink& sink = *f.sink;
        const DownloadItem& item = f.want.item;
        const Address& a = f.addresses[f.at];
        const std::string& url = a.url;
        const bool document = f.partial.in_memory();
        auto failed = [&](Error e, FailureKind kind) { return Verdict{.failure = Failure{std::move(e), kind}}; };
        if (sink.fatal()) return {.failure = Failure{*sink.fatal(), FailureKind::local}, .fatal = true};
        // All of the declared size is kept and a digest will tell whether it is the file: however
        // this try ended (cut after the last byte, a 416 to a range past the end), the body is
        // judged as it is.
        if (!sink.complete()) {
            if (!r) {
                Verdict v = failed(std::move(r.error()), kind_of(r.error().kind));
                v.stall = v.failure->error.kind == ErrorKind::stalled;
                return v;
            }
            if (sink.range_mismatch()) {
                sink.drop_kept();
                return failed({host_of(url) + " 续传的内容与已收到的对不上", ErrorKind::other, url}, FailureKind::other);
            }
            if (sink.part_unasked()) {
                sink.drop_kept();
                return failed({host_of(url) + " 只送来了内容的一部分", ErrorKind::other, address_detail(url, r->status_line())},
                              FailureKind::other);
            }
            if (r->error_status()) {
                if (r->status == 416 && sink.ranged()) {  // the rest it has is not what was asked: from the start
                    sink.drop_kept();
                    Verdict v = failed(r->status_error(), FailureKind::other);
                    v.cost = 0;
                    return v;
                }
                Verdict v = failed(r->status_error(), kind_of(r->status_error().kind));
                v.spent = document;
                return v;
            }
            // A body past what the file may weigh would be so again at the next try.
            if (sink.oversize()) {
                sink.drop_kept();
                const std::string host = host_of(url);
                Verdict v = failed({item.size   ? "文件大小不符 (" + host + ")"
                                    : document ? "服务器返回的内容过大（超过 " + size_words(item.max_size) + "），已停止接收：" + host
                                               : "文件超过 " + size_words(item.max_size) + "，已停止接收 (" + host + ")",
                                    ErrorKind::other, url},
                                   FailureKind::mismatch);
                v.spent = true;
                return v;
            }
            if (r->body_error) {
                const bool in_time = !r->body_stalled && !r->body_slow && !r->body_overtime;
                Verdict v = failed({*r->body_error, in_time ? ErrorKind::network : ErrorKind::stalled, url}, FailureKind::transport);
                v.stall = r->body_stalled;
                v.slow = r->body_slow;
                v.overtime = r->body_overtime;
                return v;
            }
        }
        auto mismatch = [&](Error e, bool spend) {
            sink.drop_kept();
            Verdict v = failed(std::move(e), FailureKind::mismatch);
            v.spent = spend;
            return v;
        };
        if (f.partial.kept() == 0 && !document) return mismatch({"空响应文件 (" + host_of(url) + ")", ErrorKind::other, url}, false);
        if (item.sha1 && !hex_digest_equal(*item.sha1, f.partial.sha1()))
            return mismatch({digest_mismatch_text("SHA-1", host_of(url)), ErrorKind::other, url}, document);
        if (item.sha256 && !hex_digest_equal(*item.sha256, f.partial.sha256()))
            return mismatch({digest_mismatch_text("SHA-256", host_of(url)), ErrorKind::other, url}, document);
        if (item.size && f.partial.kept() != *item.size)
            return mismatch({"文件大小不符 (" + host_of(url) + ")", ErrorKind::other, url}, document);
        if (auto wrong = f.partial.refused_by_item())
            return mismatch({wrong->message + " (" + host_of(url) + ")", ErrorKind::other, address_detail(url, wrong->detail)}, true);
        if (f.want.check)
            if (auto wrong = f.want.check(f.partial.body(), url)) return mismatch(std::move(*wrong), true);
        return {};
    }

    void try_ended(File& file, Result<http::Response> r) {
        const auto it = std::ranges::find_if(flight_, [&](const auto& f) { return f.get() == &file; });
        std::unique_ptr<File> f = std::move(*it);
        flight_.erase(it);
        const auto now = clock::now();
        const clock::time_point heard = f->sink->last_heard();
        Verdict v = judge(*f, std::move(r));
        f->sink.reset();
        if (!v.failure) {
            if (f->partial.in_memory()) return end(std::move(f), Landed{.body = f->partial.take_body()});
            auto placed = f->partial.commit();
            if (!placed) return end(std::move(f), std::unexpected(Failure{std::move(placed.error()), FailureKind::local}));
            return end(std::move(f), Landed{.placed = *placed});
        }
        // A body that did not check out says more of the file than a later try that was cut.
        if (f->last.kind != FailureKind::mismatch || v.failure->kind != FailureKind::transport) f->last = *v.failure;
        if (v.fatal) return end(std::move(f), std::unexpected(std::move(*v.failure)));
        Address& a = f->addresses[f->at];
        // Only bytes beyond the most it ever held are progress: a body fetched again from its
        // start (its server would not give the rest) brings nothing new, so such tries count. A
        // document a person waits for has its time bound at each address, whatever it brought.
        const bool progress = f->partial.kept() >= f->kept_at_start + kProgressBytes && !(v.overtime && f->partial.in_memory());
        f->furthest = std::max(f->furthest, f->partial.kept());
        if (v.stall && !progress) {
            // The service showed it is there, by what others received, after this try last heard
            // anything, on a line with room for all: the file, not the host, is stuck there (on a
            // line too thin for its transfers, one may starve while the others move). Otherwise
            // the host is silent, and the job tells it (and gives it up once it has been silent
            // for the allowance).
            if (net().hosts.last_there(a.place) > heard) {
                if (net().line.room(http::kStallBytes, gap_, now)) v.cost = 2;
            } else {
                options_.hosts->stalled(a.place, options_.job, now);
            }
        }
        if (v.slow) options_.hosts->slow(a.place, options_.job, now);
        if (progress) v.cost = 0;
        a.tries += v.cost;
        a.spent = a.spent || v.spent;
        if (options_.tries) options_.tries->failed(f->want.name, v.failure->error.message);
        if (stopped() || !choose(*f)) return give_up(std::move(f));
        f->behind = v.stall || v.slow;
        waiting_.push_back(std::move(f));
    }

    const DriverOptions& options_;
    const std::size_t count_;
    const std::function<Want(std::size_t)>& want_;
    const std::function<void(std::size_t, Outcome)>& ended_;
    const std::chrono::milliseconds window_;
    const std::chrono::milliseconds gap_;

    std::size_t next_ = 0;                      // of the list, the next file not started yet
    std::vector<std::unique_ptr<File>> flight_;  // with a try in flight
    std::deque<std::unique_ptr<File>> waiting_;  // between two tries

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<File*, Result<http::Response>>> arrived_;  // tries that ended, from the loops
};

}  // namespace

void drive(const DriverOptions& options, std::size_t count, const std::function<Want(std::size_t)>& want,
           const std::function<void(std::size_t, Outcome)>& ended) {
    Driver(options, count, want, ended).run();
}

}  // namespace quarn::fetching
