#pragma once
// Background work. `spawn` runs a task on a shared pool that grows when every worker is
// busy (so a long download or a waiting dialog never starves other commands) and lets idle
// workers go after a while. `SerialQueue` runs its tasks one after another, in order, on a
// thread of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quarn {

void spawn(std::function<void()> task);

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
