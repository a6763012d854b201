#include "util/tasks.hpp"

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

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void SerialQueue::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        run_front(queue_, lock);
    }
}

}  // namespace quarn
