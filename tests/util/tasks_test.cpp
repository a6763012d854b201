#include "util/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "support/wait.hpp"

namespace quarn {
namespace {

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

TEST(Tasks, SerialQueueKeepsDeliveryOrder) {
    std::vector<int> seen;
    {
        SerialQueue q;
        for (int i = 0; i < 100; ++i) q.post([&, i] { seen.push_back(i); });
    }  // the destructor drains the queue
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace quarn
