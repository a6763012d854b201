#include "util/tasks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace quarn {
namespace {

TEST(Tasks, SpawnedTasksRunSideBySide) {
    // The first task can only finish once the second has run: a pool that ran them one
    // after another would never get there.
    std::promise<void> second_ran;
    auto gate = second_ran.get_future().share();
    std::promise<bool> first_done;
    spawn([&, gate] { first_done.set_value(gate.wait_for(std::chrono::seconds(10)) == std::future_status::ready); });
    spawn([&] { second_ran.set_value(); });
    EXPECT_TRUE(first_done.get_future().get());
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
