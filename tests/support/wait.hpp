#pragma once
// Waiting on a condition in a test: polled, with a limit generous enough for a machine whose
// cores are all busy, so a fault shows as a failure instead of a test that never ends.

#include <chrono>
#include <thread>

namespace quarn::test {

template <typename F>
bool wait_until(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quarn::test
