#pragma once
// A loop whose steps run on several threads at once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace quarn {

// Runs `work(i)` for every i in [0, n) on up to `threads` threads, the calling thread being
// one of them; the steps start in index order, each taken by the first thread free. Returns
// when every step has ended. No thread is started for fewer than two steps.
template <class Work>
void parallel_for(std::size_t n, std::size_t threads, Work&& work) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
    };
    const std::size_t count = std::max<std::size_t>(1, std::min(threads, n));
    std::vector<std::jthread> pool;
    pool.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) pool.emplace_back(loop);
    loop();
}

}  // namespace quarn
