#include "util/tasks.hpp"

#include <algorithm>
#include <chrono>

namespace quarn {

namespace {

// Takes the first task of the queue and runs it with the queue's lock released.
void run_front(std::deque<std::function<void()>>& queue, std::unique_lock<std::mutex>& lock) {
    auto task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    try {
        task();
    } catch (...) {
        // A task reports through its own reply; nothing may escape into the worker.
    }
    lock.lock();
}

}  // namespace

TaskPool::TaskPool(int limit) : limit_(limit < 1 ? 1 : limit) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    ended_.wait(lock, [&] { return workers_ == 0; });
}

void TaskPool::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every idle worker takes one queued task; start a worker for a task left over while the
    // limit allows, else it waits for the first worker that becomes free.
    if (queue_.size() <= static_cast<std::size_t>(idle_) || workers_ >= limit_) {
        ready_.notify_one();
        return;
    }
    ++workers_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
}

int TaskPool::workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            const bool woke =
                ready_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty() && (!woke || stopping_)) break;
        }
        run_front(queue_, lock);
    }
    // The last use of the pool: its destructor may go on once the count is down.
    --workers_;
    ended_.notify_all();
}

namespace {

TaskPool& pool() {
    static TaskPool* p = new TaskPool(kTaskPoolLimit);  // lives until the process ends; workers are detached
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().post(std::move(task)); }

LaneQueue::~LaneQueue() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return entries_.empty(); });
}

bool LaneQueue::meet(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    return b.starts_with(a) && (b.size() == a.size() || b[a.size()] == '\0');
}

void LaneQueue::post(std::vector<std::string> keys, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(keys), std::move(task)});
    start_ready();
}

void LaneQueue::start_ready() {
    std::vector<std::string_view> held;  // the keys of the entries before the one looked at
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const bool free = std::ranges::none_of(it->keys, [&](const std::string& key) {
            return std::ranges::any_of(held, [&](std::string_view h) { return meet(key, h); });
        });
        if (free && !it->started) {
            it->started = true;
            spawn([this, it] { run(it); });
        }
        held.insert(held.end(), it->keys.begin(), it->keys.end());
    }
}

void LaneQueue::run(std::list<Entry>::iterator entry) {
    try {
        entry->task();
    } catch (...) {
        // A task reports through its own reply; nothing may escape into the worker.
    }
    entry->task = nullptr;  // what it holds goes before the lock is taken
    std::lock_guard lock(mutex_);
    entries_.erase(entry);
    start_ready();
    if (entries_.empty()) idle_.notify_all();
}

}  // namespace quarn
