#pragma once
// Waiting on a condition in a test: polled, with a limit far beyond what a machine whose cores
// are all busy needs, so that only a fault reaches it and shows as a failure instead of a test
// that never ends.

#include <chrono>
#include <thread>

namespace quarn::test {

// How long a test waits for something that must happen before it calls it a fault.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(10);

template <typename F>
bool wait_until(F&& condition, std::chrono::milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quarn::test
