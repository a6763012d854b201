#pragma once
// The "log" and "progress" events that long work sends to the page.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/app.hpp"

namespace quarn {

void emit_log(App& app, std::string_view level, std::string text) noexcept;
void emit_progress(App& app, std::string_view task, std::string_view label, std::uint64_t done,
                   std::uint64_t total) noexcept;

}  // namespace quarn
