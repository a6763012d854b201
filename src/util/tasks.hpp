#pragma once
// Background work. `spawn` runs a task on a shared pool that grows when every worker is
// busy (so a long download or a waiting dialog never starves other commands), up to a limit
// far above what the program needs at once, and lets idle workers go after a while; past the
// limit tasks wait their turn in order. `SerialQueue` runs its tasks one after another, in
// order, on a thread of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quarn {

void spawn(std::function<void()> task);

// A pool of at most `limit` workers, started as tasks arrive. `spawn` uses one whose limit is
// kTaskPoolLimit. A task that waits for another task of the same pool must leave it a worker:
// with every worker waiting, the task waited for would never start.
class TaskPool {
public:
    explicit TaskPool(int limit);
    ~TaskPool();  // runs what is queued, then waits for the workers to end
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    int workers() const;  // running now, busy or idle

private:
    void work();

    const int limit_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> queue_;
    int workers_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

inline constexpr int kTaskPoolLimit = 256;

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quarn
