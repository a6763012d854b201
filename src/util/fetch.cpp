#include "util/fetch.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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
    // The hashers are made with the first byte (on the transfer's thread, not the batch's driver).
    explicit Partial(const DownloadItem& item) : item_(item) {}

    bool in_memory() const { return item_.path.empty(); }
    std::uint64_t kept() const { return kept_; }
    const std::string& from() const { return from_; }
    const std::optional<std::string>& validator() const { return validator_; }
    // Whether a digest will tell whether pieces from several answers make the file.
    bool checked() const { return item_.sha1 || item_.sha256; }
    // Whether a try of `url` may ask for the rest: of any address when a digest will tell whether
    // the pieces make the file; else only of the address the bytes came from, and only when its
    // answer gave a validator to ask that the rest be of the same version (`If-Range`). A document
    // whose answer gave none goes on there all the same: a part that starts where its bytes end is
    // the only proof there is, and the whole document is then checked for its kind.
    bool resumable_at(const std::string& url) const {
        return kept_ > 0 && (checked() || (url == from_ && (validator_ || in_memory())));
    }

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
        start_hashers();
        if (sha1_) sha1_->update(chunk);
        if (sha256_) sha256_->update(chunk);
        kept_ += chunk.size();
        return {};
    }

    // The digests of the whole body; the hashers start over.
    std::string sha1() {
        start_hashers();
        return sha1_ ? sha1_->finish_hex() : std::string();
    }
    std::string sha256() {
        start_hashers();
        return sha256_ ? sha256_->finish_hex() : std::string();
    }
    const std::string& body() const { return memory_; }
    // The item's own look at the finished file, through the descriptor it was written by.
    std::optional<Error> refused_by_item() const {
        if (!item_.check || !file_) return std::nullopt;
        return item_.check(file_->fd());
    }
    std::string take_body() { return std::move(memory_); }
    // The file landed: its hashers are let go where it was finished.
    void release() {
        sha1_.reset();
        sha256_.reset();
    }

    // Renames the file over the target; answers the target's stamp when it is still the file that
    // was written here (so a record may vouch for it).
    Result<std::optional<platform::FileStamp>> commit() {
        if (!file_) return std::optional<platform::FileStamp>{};
        const auto written = platform::file_stamp_of(file_->fd());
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
        hashing_ = false;
    }
    void start_hashers() {
        if (hashing_) return;
        hashing_ = true;
        if (item_.sha1) sha1_.emplace(HashKind::sha1);
        if (item_.sha256) sha256_.emplace(HashKind::sha256);
    }

    const DownloadItem& item_;
    std::optional<TempFile> file_;
    std::string memory_;
    std::optional<Hasher> sha1_;
    std::optional<Hasher> sha256_;
    bool hashing_ = false;  // the hashers are made (at the first byte, or the digests' first look)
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
    // `url` is the file's address, which outlives the try.
    TrySink(Partial& partial, const DownloadItem& item, const std::string& url, bool ranged, Progress* progress)
        : partial_(partial), item_(item), url_(url), ranged_(ranged), progress_(progress), kept_(partial.kept()) {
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
    const std::string& url_;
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
    bool asked = false;  // a try of the file went there
    bool wrong = false;  // a whole answer from there was not the file
    // When its last counted try stalled while the whole host was silent: once the host shows it is
    // there since, that silence was the host's, and the try is not held against the address.
    clock::time_point silent_at;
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
    bool probe = false;      // its next try tests again a host held against
    std::string left;        // the host its last try left to test another address: asked after the others next
    // Set to end the try in flight, a test the batch no longer waits on or a try that gives way to
    // an address the file left for its host's silence (it says nothing of its host).
    std::shared_ptr<std::atomic<bool>> withdrawn;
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
    bool test = false;               // ... to test the file's other address
    bool overtime = false;           // cut at its time bound
};

// A try that ended, out of flight: how it ended, when, and when it last heard anything.
struct Ended {
    std::unique_ptr<File> file;
    Result<http::Response> result;
    clock::time_point at;
    clock::time_point heard;
    int stall_cost = 1;  // what a stall that brought nothing costs its address (judged as it ends)
    bool host_silent = false;  // it stalled while its whole host was silent
};

// A try judged a failure, back with the driver to be counted and asked again.
struct Judged {
    Ended ended;
    Verdict verdict;
};

// A few threads that finish a batch's files whose tries ended (`finish`), so that the driver goes
// on starting files meanwhile: the judgement of the body and, for a file that arrived, its commit
// (the stats, the rename, the closes) and its end. Each file is finished whole by one thread. The
// files of one look of the driver are handed on at once; a thread that takes one wakes another
// while more wait, and a thread starts when more files wait than threads work and none is idle,
// up to `kMost`. While `bound` files wait, the driver waits to hand on more (then the disk, not the
// line, holds the batch back). A file that ended goes back to the driver, which made it, to be let
// go there: the memory of its strings returns to that thread's own caches, where the next files
// are made (its hashers are let go where it was finished).
class Finishers {
public:
    Finishers(std::size_t bound, std::function<void(Ended&)> finish) : bound_(bound), finish_(std::move(finish)) {}
    Finishers(const Finishers&) = delete;
    Finishers& operator=(const Finishers&) = delete;
    // Returns once what was handed on is finished.
    ~Finishers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        threads_.clear();
    }

    // Takes the files (the vector is left empty); answers in `ended` those that ended since.
    void add(std::vector<Ended>& files, std::vector<std::unique_ptr<File>>& ended) {
        std::unique_lock lock(mutex_);
        ended.swap(ended_);
        for (auto& e : files) {
            if (waiting_.size() >= bound_) {
                wake();
                room_.wait(lock, [&] { return waiting_.size() < bound_; });
            }
            waiting_.push_back(std::move(e));
        }
        files.clear();
        wake();
    }

private:
    static inline const std::size_t kMost = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);

    // One more thread at work on what waits (under the lock), unless the threads at work are as
    // many as the files waiting: each takes the next as it is done, and none is woken for it.
    void wake() {
        if (waiting_.size() <= threads_.size() - idle_) return;
        if (idle_ > 0) work_.notify_one();
        else if (threads_.size() < kMost) threads_.emplace_back([this] { work(); });
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            --idle_;
            if (waiting_.empty()) return;
            Ended e = std::move(waiting_.front());
            waiting_.pop_front();
            if (!waiting_.empty() && idle_ > 0) work_.notify_one();
            room_.notify_one();
            lock.unlock();
            finish_(e);
            lock.lock();
            if (e.file) ended_.push_back(std::move(e.file));
        }
    }

    const std::size_t bound_;
    const std::function<void(Ended&)> finish_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Ended> waiting_;
    std::vector<std::unique_ptr<File>> ended_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

class Driver {
public:
    Driver(const DriverOptions& options, std::size_t count, const std::function<Want(std::size_t)>& want,
           const std::function<void(std::size_t, Outcome)>& ended)
        : options_(options), count_(count), want_(want), ended_(ended),
          window_(http::stall_window()), gap_(http::gap_of(window_)) {
        // One file at a time has nothing to go on with while it is finished.
        if (count > 1 && options.concurrency > 1)
            finishers_.emplace(options.concurrency, [this](Ended& e) {
                std::optional<Judged> failed = finish(e);
                // A failed try is handed back before the file stops counting as finishing: the
                // driver ends once nothing is finishing and nothing was handed back, so the other
                // order could let it end without the try, and the file's end would be lost.
                if (failed) {
                    std::lock_guard lock(mutex_);
                    judged_.push_back(std::move(*failed));
                }
                const bool last = finishing_.fetch_sub(1) == 1;
                if (!failed && !last) return;
                std::lock_guard lock(mutex_);  // notified under the lock: the driver may end at once
                changed_.notify_all();
            });
    }

    void run() {
        std::vector<std::pair<File*, Result<http::Response>>> arrived;
        std::vector<Judged> judged;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                arrived.swap(arrived_);
                judged.swap(judged_);
            }
            for (auto& [file, r] : arrived) try_ended(*file, std::move(r));
            arrived.clear();
            if (!to_finish_.empty()) {
                finishing_ += to_finish_.size();
                finishers_->add(to_finish_, finished_);
                finished_.clear();
            }
            for (auto& j : judged) try_failed(std::move(j));
            judged.clear();
            const auto now = clock::now();
            look_at_flight(now);
            start_what_fits(now);
            std::unique_lock lock(mutex_);
            // Only the finishers' files are left: their end is waited for.
            const auto only_finishing = [&] { return flight_.empty() && waiting_.empty() && (next_ == count_ || stopped()); };
            if (arrived_.empty() && judged_.empty() && finishing_ == 0 && only_finishing()) break;
            if (!arrived_.empty() || !judged_.empty()) continue;
            const auto at = clock::now();
            auto wake = at + kJudgePace;
            for (const auto& f : waiting_)
                if (f->due > at) wake = std::min(wake, f->due);
            changed_.wait_until(lock, wake, [&] {
                return !arrived_.empty() || !judged_.empty() || (finishing_ == 0 && only_finishing());
            });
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

    // Whether a try of the batch on `host` gave its place for hearing nothing: the file that takes
    // that place asks the host last, as the record will say once the try is found stalled.
    bool silent_here(std::string_view host) const { return std::ranges::find(silent_hosts_, host) != silent_hosts_.end(); }

    // The address of the file's next try: the fewest tries first (a try that stalled while its whole
    // host was silent not counted once the host shows it is there), hosts the program holds
    // something against (or on which a try of the batch is silent) after the others, else in
    // order. A host held against is tested again: once a stall window, one file of a batch of
    // several (not a document, which a person may wait on, nor a file fetched alone) that has not
    // asked it yet goes there at once, and the files after it follow if it brings its body. False
    // when none is left.
    bool choose(File& f) {
        std::optional<std::size_t> best;
        const auto now = clock::now();
        auto key = [&](std::size_t i) { return rank(f, i, now); };
        std::tuple<bool, int, std::size_t> best_key;
        for (std::size_t i = 0; i < f.addresses.size(); ++i)
            if (usable(f, i))
                if (auto k = key(i); !best || k < best_key) best = i, best_key = k;
        if (!best) return false;
        f.probe = false;
        if (!std::get<0>(best_key) && !f.partial.in_memory() && count_ > 1)
            for (std::size_t i = 0; i < f.addresses.size(); ++i) {
                const Address& a = f.addresses[i];
                if (i != *best && !a.asked && a.host != f.addresses[*best].host && usable(f, i) && options_.hosts->asked_last(a.place, now) &&
                    options_.hosts->take_probe(a.place, now)) {
                    best = i;
                    f.probe = true;
                    break;
                }
            }
        f.at = *best;
        const int tries = f.want.tries_per_address > 1 && !f.probe ? f.addresses[f.at].tries : 0;
        f.due = now + kPassDelay * std::min(tries, 3);
        return true;
    }

    // Whether the address stalled the file's last try there while its whole host was silent, and the
    // host has shown it is there since: that silence was the host's, not the file's.
    bool forgiven(const Address& a) const {
        return a.silent_at != clock::time_point{} && net().hosts.there_since(a.host, a.silent_at);
    }

    // Where the address comes in the file's order (the lower, the sooner; see `choose`).
    std::tuple<bool, int, std::size_t> rank(const File& f, std::size_t i, clock::time_point now) const {
        const Address& a = f.addresses[i];
        return std::tuple(options_.hosts->asked_last(a.place, now) || silent_here(a.host) || a.host == f.left, a.tries - forgiven(a), i);
    }

    // Whether the file's try in flight should give way: the file left an address that comes before
    // it for its host's silence, and that host has shown it is there since.
    bool called_back(const File& f, clock::time_point now) const {
        const auto here = rank(f, f.at, now);
        for (std::size_t i = 0; i < f.addresses.size(); ++i)
            if (i != f.at && forgiven(f.addresses[i]) && usable(f, i) && rank(f, i, now) < here) return true;
        return false;
    }

    // Whether the file has an address elsewhere worth going on at, should its try crawl: not one
    // whose whole answer was not the file (a crawl that brings the file beats a quick wrong one).
    bool may_leave(const File& f) const {
        const auto now = clock::now();
        for (std::size_t i = 0; i < f.addresses.size(); ++i)
            if (i != f.at && f.addresses[i].host != f.addresses[f.at].host && usable(f, i) && !f.addresses[i].wrong &&
                !options_.hosts->asked_last(f.addresses[i].place, now))
                return true;
        return false;
    }

    // Whether the file's last try was a test the batch withdrew.
    static bool withdrawn(const File& f) { return f.withdrawn && f.withdrawn->load(); }

    void end(std::unique_ptr<File> f, Outcome r) { tell(*f, std::move(r)); }
    // The file's end, one call at a time, from this thread or a finisher.
    void tell(const File& f, Outcome r) {
        std::lock_guard lock(ended_mutex_);
        ended_(f.index, std::move(r));
    }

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
            std::vector<std::string> all = candidate_urls(item.url, options_.source);
            std::vector<http::Place> places;
            places.reserve(all.size());
            for (const auto& url : all) places.push_back(http::place_of(url));
            std::vector<std::size_t> order = options_.hosts->order(places, options_.job);
            if (order.size() < all.size())
                for (std::size_t i = 0; i < all.size(); ++i)
                    if (std::ranges::find(order, i) == order.end()) order.push_back(i);
            f->addresses.reserve(order.size());
            for (const std::size_t i : order)
                f->addresses.push_back({.url = std::move(all[i]), .host = places[i].host, .place = std::move(places[i])});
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
            bool waited = f != nullptr;
            if (!f) f = fresh();
            if (!f) waited = (f = due(now, true)) != nullptr;
            if (!f) return;
            // A file that waited since its last try goes where the record now says (a test may
            // have found a host there again meanwhile), unless it is such a test itself.
            if (waited && !f->probe && !choose(*f)) {
                give_up(std::move(f));
                continue;
            }
            launch(std::move(f), now);
        }
    }

    void launch(std::unique_ptr<File> f, clock::time_point now) {
        if (!usable(*f, f->at) && !choose(*f)) return give_up(std::move(f));
        Address& a = f->addresses[f->at];
        a.asked = true;
        f->left.clear();
        http::Request request = http::Request::get(a.url);
        request.given_up = options_.hosts->meet(a.host);
        // A test may be withdrawn, and so may a file's try that may be called back to an address
        // it left for its host's silence.
        const bool may_return = !f->partial.in_memory() &&
                                std::ranges::any_of(f->addresses, [](const Address& o) { return o.silent_at != clock::time_point{}; });
        f->withdrawn = f->probe || may_return ? std::make_shared<std::atomic<bool>>(false) : nullptr;
        request.withdrawn = f->withdrawn;
        request.network = &net();
        request.may_leave = may_leave(*f);
        const bool ranged = f->partial.resumable_at(a.url);
        if (ranged) {
            request.header("Range", "bytes=" + std::to_string(f->partial.kept()) + "-");
            if (a.url == f->partial.from() && f->partial.validator()) request.header("If-Range", *f->partial.validator());
        }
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
    // document that keeps arriving slowly is told once. A silent test of a host is withdrawn once
    // the batch has nothing else to do: the test costs the batch no more than that while; its file
    // goes on elsewhere. A file that left a host for its silence goes back once the host shows it
    // is there (`called_back`): its try elsewhere is withdrawn, and it goes on from its bytes.
    void look_at_flight(clock::time_point now) {
        const auto quiet_after = http::quiet_of(window_);
        silent_hosts_.clear();
        const bool only_tests = next_ == count_ && waiting_.empty() && std::ranges::all_of(flight_, [](const auto& f) { return f->probe; });
        for (auto& f : flight_) {
            if (only_tests && now - std::max(f->started, f->sink->last_heard()) >= quiet_after) f->withdrawn->store(true);
            f->silent = now - std::max(f->started, f->sink->last_heard()) >= quiet_after;
            const std::string& host = f->addresses[f->at].host;
            // A host a test found there again since the try began is not silent.
            if (f->silent && !silent_here(host) && !net().hosts.there_since(host, f->started)) silent_hosts_.push_back(host);
            if (options_.job && f->partial.in_memory() && !f->told_slow && !f->silent &&
                now - f->started >= window_) {
                f->told_slow = true;
                options_.job->log(Level::info, f->want.name + " 从 " + f->addresses[f->at].host + " 送来得很慢，仍在接收（已收到 " +
                                                   std::to_string(f->sink->kept_so_far() >> 10) + " KB）");
            }
        }
        for (auto& f : flight_)
            if (f->withdrawn && !f->probe && !f->withdrawn->load() && called_back(*f, now)) f->withdrawn->store(true);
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
                v.test = r->body_test;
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

    // A try ended: its file leaves the flight, so the next may start, and is finished by the
    // batch's finishers (handed on with the others that ended), or here when it goes alone.
    void try_ended(File& file, Result<http::Response> r) {
        const auto it = std::ranges::find_if(flight_, [&](const auto& f) { return f.get() == &file; });
        Ended e{std::move(*it), std::move(r), clock::now(), {}};
        flight_.erase(it);
        e.heard = e.file->sink->last_heard();
        judge_host(e);
        if (finishers_) return to_finish_.push_back(std::move(e));
        if (auto failed = finish(e)) try_failed(std::move(*failed));
    }

    // What a try that ended says of its host is judged at once, on the driver, before the next file
    // chooses its address. A try cut for crawling puts its host last (not one that left to test the
    // other address: that says nothing against its host). Of one that stalled without
    // bringing more of its file: the service showed it is there, by what others received, after
    // this try last heard anything, on a line with room for all: the file, not the host, is stuck
    // there, and the try costs twice (on a line too thin for its transfers, one may starve while
    // the others move). Otherwise the host is silent: the files that start next ask it last, and
    // the job tells it (and gives it up once it has been silent for the allowance).
    void judge_host(Ended& e) {
        const File& f = *e.file;
        const TrySink& sink = *f.sink;
        if (sink.fatal() || sink.complete() || withdrawn(f)) return;
        const Address& a = f.addresses[f.at];
        if (e.result && e.result->body_slow && !e.result->body_test) options_.hosts->slow(a.place, options_.job, e.at);
        const bool stall = e.result ? e.result->body_stalled : e.result.error().kind == ErrorKind::stalled;
        if (!stall || f.partial.kept() >= f.kept_at_start + kProgressBytes) return;
        if (net().hosts.last_there(a.place) > e.heard) {
            if (net().line.room(http::kStallBytes, gap_, e.at)) e.stall_cost = 2;
        } else {
            e.host_silent = !net().hosts.there_since(a.host, e.heard);
            options_.hosts->stalled(a.place, options_.job, e.at, e.heard);
        }
    }

    // The judgement of a try that ended. A file that arrived is put in place (a document kept) and
    // ends (it stays in `e`); one whose try failed is answered, for the driver to count the try and
    // go on.
    std::optional<Judged> finish(Ended& e) {
        File& f = *e.file;
        Verdict v = judge(f, std::move(e.result));
        f.sink.reset();
        if (v.failure) return Judged{std::move(e), std::move(v)};
        f.partial.release();
        if (f.partial.in_memory()) {
            tell(f, Landed{.body = f.partial.take_body()});
        } else if (auto placed = f.partial.commit(); !placed) {
            tell(f, std::unexpected(Failure{std::move(placed.error()), FailureKind::local}));
        } else {
            tell(f, Landed{.placed = *placed});
        }
        return std::nullopt;
    }

    // A failed try, counted against its address; the file is asked again, or ends.
    void try_failed(Judged j) {
        std::unique_ptr<File> f = std::move(j.ended.file);
        Verdict& v = j.verdict;
        // A body that did not check out says more of the file than a later try that was cut.
        if (!withdrawn(*f) && (f->last.kind != FailureKind::mismatch || v.failure->kind != FailureKind::transport)) f->last = *v.failure;
        if (v.fatal) return end(std::move(f), std::unexpected(std::move(*v.failure)));
        Address& a = f->addresses[f->at];
        // Only bytes beyond the most it ever held are progress: a body fetched again from its
        // start (its server would not give the rest) brings nothing new, so such tries count. A
        // document a person waits for has its time bound at each address, whatever it brought.
        const bool progress = f->partial.kept() >= f->kept_at_start + kProgressBytes && !(v.overtime && f->partial.in_memory());
        f->furthest = std::max(f->furthest, f->partial.kept());
        if (v.stall && !progress) v.cost = j.ended.stall_cost;
        if (progress || withdrawn(*f)) v.cost = 0;
        a.tries += v.cost;
        if (v.cost > 0) a.silent_at = j.ended.host_silent ? j.ended.at : clock::time_point{};
        a.spent = a.spent || v.spent;
        a.wrong = a.wrong || v.failure->kind == FailureKind::mismatch;
        if (options_.tries && !withdrawn(*f) && !v.test) options_.tries->failed(f->want.name, v.failure->error.message);
        if (v.test) f->left = a.host;
        if (stopped() || !choose(*f)) return give_up(std::move(f));
        // A test of the other address goes on there at once, in the place its try left: the batch
        // waits on what it shows.
        if (v.test) return launch(std::move(f), clock::now());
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
    std::vector<std::string> silent_hosts_;      // of the tries in flight that heard nothing for a while

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<File*, Result<http::Response>>> arrived_;  // tries that ended, from the loops
    std::vector<Judged> judged_;                                      // failed tries, from the finishers
    std::atomic<std::size_t> finishing_ = 0;                          // files handed to the finishers
    std::vector<Ended> to_finish_;  // of one look at the tries that ended
    std::vector<std::unique_ptr<File>> finished_;  // ended by the finishers, let go here
    std::mutex ended_mutex_;
    // Last: its threads are gone before anything they use.
    std::optional<Finishers> finishers_;
};

}  // namespace

void drive(const DriverOptions& options, std::size_t count, const std::function<Want(std::size_t)>& want,
           const std::function<void(std::size_t, Outcome)>& ended) {
    Driver(options, count, want, ended).run();
}

}  // namespace quarn::fetching
