#pragma once
// Bytes received (or any other amount over time), remembered in quarter-second slots for the last
// minute, so that what arrived within a window (the last 30 s, the last few seconds) can be told
// at any moment. Not locked: the owner says who may touch it.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace quarn {

class RateWindow {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSlot{250};
    static constexpr std::size_t kSlots = 256;  // 64 s: longer windows are cut to that

    void add(std::uint64_t bytes, clock::time_point now) {
        const std::int64_t s = slot_of(now);
        auto& slot = slots_[static_cast<std::size_t>(s) % kSlots];
        if (slot.index != s) slot = {s, 0};
        slot.bytes += bytes;
        total_ += bytes;
    }

    // `weight` for every microsecond from `from` to `to`, each slot getting what falls in it: how
    // many transfers were in flight, say, summed over time. Only the last minute is kept.
    void spread(std::uint64_t weight, clock::time_point from, clock::time_point to) {
        if (weight == 0 || to <= from) return;
        if (to - from > kSlot * kSlots) from = to - kSlot * kSlots;
        while (from < to) {
            const clock::time_point slot_end{std::chrono::duration_cast<clock::duration>(kSlot * (slot_of(from) + 1))};
            const clock::time_point until = std::min(to, slot_end);
            add(weight * static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(until - from).count()),
                from);
            from = until;
        }
    }

    // What arrived within `window` before `now` (to a quarter second).
    std::uint64_t within(std::chrono::milliseconds window, clock::time_point now) const {
        const std::int64_t last = slot_of(now);
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(kSlots) - 1,
                                                          std::max<std::int64_t>(1, (window + kSlot - std::chrono::milliseconds(1)) / kSlot));
        std::uint64_t sum = 0;
        for (const auto& slot : slots_)
            if (slot.index > last - count && slot.index <= last) sum += slot.bytes;
        return sum;
    }

    std::uint64_t total() const { return total_; }

private:
    static std::int64_t slot_of(clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) / kSlot;
    }
    struct Slot {
        std::int64_t index = -1;
        std::uint64_t bytes = 0;
    };
    std::array<Slot, kSlots> slots_{};
    std::uint64_t total_ = 0;
};

}  // namespace quarn
