#pragma once
// Background work. `spawn` runs a task on a shared pool that grows when every worker is
// busy (so a long download or a waiting dialog never starves other commands), up to a limit
// far above what the program needs at once, and lets idle workers go after a while; past the
// limit tasks wait their turn in order. `LaneQueue` runs tasks on that pool in lanes: each once
// the earlier tasks that touch the same things have ended, the others side by side.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Tasks in lanes. Each task names what it touches as keys, paths of parts joined by NUL
// ("files\0/root\0inst" for an instance, "files\0/root\0inst\0mods" for one of its folders);
// two keys meet when they are equal or one is the start of the other (a whole instance and one of
// its folders). A task runs on the shared pool (`spawn`) once every task posted before it whose
// keys meet one of its own has ended, so tasks that touch the same things keep the order in which
// they were posted, and a task waits for nothing else: one without keys runs at once.
class LaneQueue {
public:
    LaneQueue() = default;
    ~LaneQueue();  // waits until every task posted has ended
    LaneQueue(const LaneQueue&) = delete;
    LaneQueue& operator=(const LaneQueue&) = delete;

    void post(std::vector<std::string> keys, std::function<void()> task);

    // Whether two keys meet.
    static bool meet(std::string_view a, std::string_view b);

private:
    struct Entry {
        std::vector<std::string> keys;
        std::function<void()> task;
        bool started = false;
    };
    // Called with the lock held: starts every entry that no earlier one holds up.
    void start_ready();
    void run(std::list<Entry>::iterator entry);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<Entry> entries_;  // in the order posted, until each ends
};

}  // namespace quarn
