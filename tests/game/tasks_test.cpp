#include "game/tasks.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

// The page keeps one progress display per id and shows the label: two tasks sharing either
// would be drawn as one.
TEST(Tasks, TableHoldsEachIdAndLabelOnce) {
    std::set<std::string_view> ids, labels;
    for (const auto& t : kTasks) {
        EXPECT_TRUE(ids.insert(t.id).second) << "id twice: " << t.id;
        EXPECT_TRUE(labels.insert(t.label).second) << "label twice: " << t.label;
        EXPECT_FALSE(t.label.empty()) << t.id;
        EXPECT_FALSE(t.id.empty());
        EXPECT_EQ(t.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << t.id;
    }
}

}  // namespace
}  // namespace quarn
