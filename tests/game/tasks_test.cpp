#include "game/tasks.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

TEST(Tasks, TableHoldsEachIdAndLabelOnce) {
    std::set<std::string_view> ids, labels;
    for (const auto& t : kTasks) {
        ids.insert(t.id);
        labels.insert(t.label);
    }
    EXPECT_EQ(ids.size(), kTasks.size());
    EXPECT_EQ(labels.size(), kTasks.size());
}

}  // namespace
}  // namespace quarn
