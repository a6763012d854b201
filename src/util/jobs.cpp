#include "util/jobs.hpp"

#include <algorithm>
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

struct Progress::State {
    using clock = std::chrono::steady_clock;

    State(App& app, TaskInfo task, std::uint64_t total, std::uint64_t done)
        : app(app), info(task), total(total), done(done) {}

    // Called with the lock held, so reports leave in the order of their counts.
    void send() {
        emit_progress(app, info.id, info.label, done, total);
        last = clock::now();
    }

    App& app;
    const TaskInfo info;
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

void Job::log(Level level, std::string text) const { emit_log(*app_, level_name(level), std::move(text)); }

Progress Job::progress(TaskInfo task, std::uint64_t total, std::uint64_t done) const {
    auto state = std::make_shared<Progress::State>(*app_, task, total, done);
    {
        std::lock_guard lock(state->mutex);
        state->send();
    }
    return Progress(std::move(state));
}

}  // namespace quarn
