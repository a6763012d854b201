/*
 * Checks that parallel_for calls its body exactly once for every index below n, with zero steps,
 * zero threads, and more threads than steps.
 */
#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quarn {
namespace {

TEST(ParallelFor, RunsEachStepOnceWhateverTheThreadCount) {
    for (const auto& [n, threads] : {std::pair<std::size_t, std::size_t>{0, 4}, {1, 0}, {5, 16}, {200, 4}}) {
        std::vector<std::atomic<int>> runs(n);
        parallel_for(n, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << i << " of " << n;
    }
}

}  // namespace
}  // namespace quarn
