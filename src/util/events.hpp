#pragma once
// The "log" and "progress" events that long work sends to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/app.hpp"

namespace quarn {

// The job a "progress" event belongs to: its id in this process ("j7") and the instance it
// works for, if any.
struct JobTag {
    std::string job;
    std::optional<std::string> instance;
};

// Sent as {"task", "label", "done", "total", "job", "instance"}, `instance` null when the job
// works for none, and with "bytes" (received so far) and "rate" (bytes a second of late) when
// the task has counted bytes.
struct ProgEvt {
    std::string task;
    std::string label;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string job;
    std::optional<std::string> instance;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> rate;
};

void emit_log(App& app, std::string_view level, std::string text) noexcept;
void emit_progress(App& app, const ProgEvt& event) noexcept;

}  // namespace quarn
