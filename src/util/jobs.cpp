#include "util/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "util/events.hpp"
#include "util/host_health.hpp"
#include "util/rate_window.hpp"

namespace quarn {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::info: return "info";
        case Level::success: return "success";
        case Level::warn: return "warn";
        case Level::error: return "error";
        case Level::dim: return "dim";
        case Level::game: return "game";
    }
    return "info";
}

// What a job's transfers have received and kept, shared by all its tasks, so that its line on
// the page counts on from one task to the next and its rate is the whole job's.
struct Received {
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRateWindow{5};

    // Called with the lock held.
    std::pair<std::uint64_t, std::uint64_t> bytes_and_rate(clock::time_point now) const {
        const auto span = std::clamp<clock::duration>(now - first_byte, kRateWindow / 5, kRateWindow);
        return {shown, static_cast<std::uint64_t>(static_cast<double>(window.within(kRateWindow, now)) /
                                                  std::chrono::duration<double>(span).count())};
    }

    std::mutex mutex;
    bool any = false;        // bytes have been counted
    std::uint64_t kept = 0;  // received, less what failed tries threw away
    std::uint64_t shown = 0;  // the most `kept` has been: what the page is told, never going back
    RateWindow window;       // what `shown` grew by, for the rate: the rate of the bytes the page counts
    clock::time_point first_byte;
};

struct Job::State {
    explicit State(http::Network& network) : hosts(network) {}
    const std::string id = "j" + std::to_string(next_job.fetch_add(1) + 1);
    mutable std::mutex mutex;
    std::optional<std::string> instance;
    std::atomic<bool> reported{false};  // it has sent progress
    HostHealth hosts;
    const std::shared_ptr<Received> received = std::make_shared<Received>();

    static inline std::atomic<std::uint64_t> next_job{0};
};

struct Progress::State {
    using clock = std::chrono::steady_clock;

    State(App& app, TaskInfo task, std::uint64_t total, std::uint64_t done, JobTag tag, std::shared_ptr<Received> received)
        : app(app), info(task), tag(std::move(tag)), total(total), done(done), received(std::move(received)) {}

    // The last copy of the handle has gone: a count still held is sent now, and the timer ends.
    ~State() {
        {
            std::lock_guard lock(mutex);
            if (held) send();
            closing = true;
        }
        wake.notify_all();
        if (timer.joinable()) timer.join();
    }

    // Called with the lock held, so reports leave in the order of their counts.
    void send() {
        ProgEvt e{std::string(info.id), std::string(info.label), done, total, tag.job, tag.instance};
        {
            std::lock_guard lock(received->mutex);
            if (received->any) std::tie(e.bytes, e.rate) = received->bytes_and_rate(clock::now());
        }
        emit_progress(app, e);
        last = clock::now();  // after the event has left: the next leaves a whole pace later
        held = false;
    }

    // A count: sent at once when it reaches the total or its pace has ended, else held until
    // the pace ends. Called with the lock held.
    void report(bool count = true) {
        if ((count && done >= total) || clock::now() - last >= kPace) return send();
        // A count already held: the timer waits for the end of its pace (`last` is unchanged).
        if (std::exchange(held, true)) return;
        if (timer.joinable()) wake.notify_all();
        else timer = std::thread([this] { send_held(); });
    }

    // The timer: sends the count held when its pace ends.
    void send_held() {
        std::unique_lock lock(mutex);
        while (!closing) {
            if (!held) {
                wake.wait(lock);
                continue;
            }
            const auto due = last + kPace;
            if (clock::now() >= due) send();
            else wake.wait_until(lock, due);
        }
    }

    App& app;
    const TaskInfo info;
    const JobTag tag;
    const std::uint64_t total;
    std::mutex mutex;
    std::condition_variable wake;  // a count held, or the handle going
    std::uint64_t done;
    const std::shared_ptr<Received> received;  // the job's
    clock::time_point last;
    bool held = false;     // a count that has not been sent
    bool closing = false;
    std::thread timer;
};

void Progress::advance(std::uint64_t units) {
    std::lock_guard lock(state_->mutex);
    state_->done += units;
    state_->report();
}

void Progress::received(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    {
        Received& r = *state_->received;
        std::lock_guard count(r.mutex);
        const auto now = State::clock::now();
        if (!std::exchange(r.any, true)) r.first_byte = now;
        r.kept += bytes;
        // Bytes that only make up for bytes thrown away (a file fetched again from its start)
        // move neither the figure nor its rate.
        const std::uint64_t before = r.shown;
        r.shown = std::max(r.shown, r.kept);
        r.window.add(r.shown - before, now);
    }
    state_->report(false);
}

void Progress::discard(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    {
        Received& r = *state_->received;
        std::lock_guard count(r.mutex);
        r.kept -= std::min(r.kept, bytes);
    }
    state_->report(false);
}

void Progress::reach(std::uint64_t done) {
    std::lock_guard lock(state_->mutex);
    state_->done = std::max(state_->done, done);
    state_->send();
}

std::uint64_t Progress::done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

std::uint64_t Progress::total() const { return state_->total; }

TaskInfo Progress::task() const { return state_->info; }

Job::Job(App& app, DownloadSource source) : Job(app, source, http::network()) {}

Job::Job(App& app, DownloadSource source, http::Network& network)
    : app_(&app), state_(std::make_shared<State>(network)), source_(source) {}

const std::string& Job::id() const { return state_->id; }

HostHealth& Job::hosts() const { return state_->hosts; }

std::optional<std::pair<std::uint64_t, std::uint64_t>> Job::received() const {
    Received& r = *state_->received;
    std::lock_guard lock(r.mutex);
    if (!r.any) return std::nullopt;
    return r.bytes_and_rate(Received::clock::now());
}

std::optional<std::string> Job::instance() const {
    std::lock_guard lock(state_->mutex);
    return state_->instance;
}

void Job::work_for(std::string instance) {
    std::lock_guard lock(state_->mutex);
    state_->instance = std::move(instance);
}

void Job::log(Level level, std::string text) const { emit_log(*app_, level_name(level), std::move(text)); }

void Job::end() const noexcept {
    if (!state_->reported.load()) return;
    try {
        app_->emit("job-end", json{{"job", id()}});
    } catch (...) {
    }
}

Progress Job::progress(TaskInfo task, std::uint64_t total, std::uint64_t done) const {
    state_->reported = true;
    auto state = std::make_shared<Progress::State>(*app_, task, total, done, JobTag{id(), instance()}, state_->received);
    {
        std::lock_guard lock(state->mutex);
        state->send();
    }
    return Progress(std::move(state));
}

}  // namespace quarn
