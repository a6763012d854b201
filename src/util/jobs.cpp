#include "util/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "util/events.hpp"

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

struct Job::State {
    const std::string id = "j" + std::to_string(next_job.fetch_add(1) + 1);
    mutable std::mutex mutex;
    std::optional<std::string> instance;

    static inline std::atomic<std::uint64_t> next_job{0};
};

struct Progress::State {
    using clock = std::chrono::steady_clock;

    State(App& app, TaskInfo task, std::uint64_t total, std::uint64_t done, JobTag tag)
        : app(app), info(task), tag(std::move(tag)), total(total), done(done) {}

    // Called with the lock held, so reports leave in the order of their counts.
    void send() {
        emit_progress(app, {std::string(info.id), std::string(info.label), done, total, tag.job, tag.instance});
        last = clock::now();
    }

    App& app;
    const TaskInfo info;
    const JobTag tag;
    const std::uint64_t total;
    std::mutex mutex;
    std::uint64_t done;
    clock::time_point last;
};

void Progress::advance(std::uint64_t units) {
    std::lock_guard lock(state_->mutex);
    state_->done += units;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(State::clock::now() - state_->last);
    if (state_->done >= state_->total || since > kPace) state_->send();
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

Job::Job(App& app, DownloadSource source) : app_(&app), state_(std::make_shared<State>()), source_(source) {}

const std::string& Job::id() const { return state_->id; }

std::optional<std::string> Job::instance() const {
    std::lock_guard lock(state_->mutex);
    return state_->instance;
}

void Job::work_for(std::string instance) {
    std::lock_guard lock(state_->mutex);
    state_->instance = std::move(instance);
}

void Job::log(Level level, std::string text) const { emit_log(*app_, level_name(level), std::move(text)); }

Progress Job::progress(TaskInfo task, std::uint64_t total, std::uint64_t done) const {
    auto state = std::make_shared<Progress::State>(*app_, task, total, done, JobTag{id(), instance()});
    {
        std::lock_guard lock(state->mutex);
        state->send();
    }
    return Progress(std::move(state));
}

}  // namespace quarn
