#include "util/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace quarn {
namespace {

using namespace std::string_literals;

TEST(Tasks, SpawnedTasksRunSideBySide) {
    // The first task can only finish once the second has run: a pool that ran them one
    // after another would never get there.
    std::promise<void> second_ran;
    auto gate = second_ran.get_future().share();
    std::promise<bool> first_done;
    spawn([&, gate] { first_done.set_value(gate.wait_for(test::kPatience) == std::future_status::ready); });
    spawn([&] { second_ran.set_value(); });
    EXPECT_TRUE(first_done.get_future().get());
}

TEST(Tasks, APoolOfBlockedTasksStaysWithinItsLimitAndStillRunsThemAll) {
    constexpr int limit = 4, tasks = 100;
    std::promise<void> open;
    auto gate = open.get_future().share();
    std::atomic<int> running{0}, peak{0}, done{0};
    {
        TaskPool pool(limit);
        for (int i = 0; i < tasks; ++i)
            pool.post([&, gate] {
                const int now = ++running;
                for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
                }
                gate.wait();
                --running;
                ++done;
            });
        // Every worker the pool may have is taken by a blocked task; the rest wait in the queue.
        ASSERT_TRUE(test::wait_until([&] { return running == limit; }));
        EXPECT_EQ(pool.workers(), limit);
        EXPECT_EQ(done, 0);
        open.set_value();
        EXPECT_TRUE(test::wait_until([&] { return done == tasks; }));
        EXPECT_LE(pool.workers(), limit);
    }  // the destructor waits for its workers
    EXPECT_EQ(peak, limit);
    EXPECT_EQ(done, tasks);
}

TEST(Tasks, ATaskWaitingForAnotherFinishesWhileAWorkerIsLeft) {
    // Three tasks each wait for one they post themselves; the fourth worker runs those in turn.
    TaskPool pool(4);
    std::vector<std::future<bool>> parents;
    std::vector<std::promise<bool>> results(3);
    for (auto& result : results) {
        parents.push_back(result.get_future());
        pool.post([&pool, &result] {
            std::promise<void> child;
            auto ran = child.get_future();
            pool.post([&child] { child.set_value(); });
            result.set_value(ran.wait_for(test::kPatience) == std::future_status::ready);
        });
    }
    for (auto& p : parents) EXPECT_TRUE(p.get());
}

TEST(Tasks, TasksOfOneLaneKeepTheOrderTheyCameIn) {
    std::mutex mutex;
    std::vector<int> seen;
    {
        LaneQueue q;
        // Keys that meet: the same key, and one that is a part of another.
        const std::string keys[] = {"files\0/r\0a"s, "files\0/r\0a\0mods"s};
        for (int i = 0; i < 100; ++i)
            q.post({keys[i % 2]}, [&, i] {
                std::lock_guard lock(mutex);
                seen.push_back(i);
            });
    }  // the destructor waits for every task
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(Tasks, ATaskHeldInOneLaneHoldsNoOther) {
    std::promise<void> open;
    auto gate = open.get_future().share();
    std::atomic<bool> held_done{false}, behind_ran{false}, behind_after{false};
    std::atomic<int> others{0};
    LaneQueue q;
    // Opened however the test ends, so the queue's end does not wait for good.
    struct Opener {
        std::promise<void>& p;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) p.set_value();
        }
        ~Opener() { (*this)(); }
    } opener{open};
    q.post({"a"}, [&, gate] {
        gate.wait();
        held_done = true;
    });
    // What waits behind the held task: a key of which it holds a part.
    q.post({"a\0b"s}, [&] {
        behind_after = held_done.load();
        behind_ran = true;
    });
    // What does not: other keys (one that only begins with the same letter), and no key at all.
    for (const std::string& key : {"b"s, "ab"s, "b\0a"s})
        q.post({key}, [&] { ++others; });
    q.post({}, [&] { ++others; });
    EXPECT_TRUE(test::wait_until([&] { return others == 4; }));
    EXPECT_FALSE(held_done);
    opener();
    EXPECT_TRUE(test::wait_until([&] { return behind_ran.load(); }));
    EXPECT_TRUE(behind_after);
}

TEST(Tasks, KeysMeetWhenOneIsTheStartOfTheOther) {
    const std::string a = "x\0y"s, ab = "x\0y\0z"s, other = "x\0yz"s;
    EXPECT_TRUE(LaneQueue::meet(a, a));
    EXPECT_TRUE(LaneQueue::meet(a, ab));
    EXPECT_TRUE(LaneQueue::meet(ab, a));
    EXPECT_FALSE(LaneQueue::meet(a, other));
    EXPECT_FALSE(LaneQueue::meet(ab, other));
    EXPECT_FALSE(LaneQueue::meet("x", "y"));
}

}  // namespace
}  // namespace quarn
