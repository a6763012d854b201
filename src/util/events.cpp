#include "util/events.hpp"

#include <nlohmann/json.hpp>

namespace quarn {

void emit_log(App& app, std::string_view level, std::string text) noexcept {
    try {
        app.emit("log", json{{"level", level}, {"text", std::move(text)}});
    } catch (...) {
        // An event that cannot be built or sent is dropped; the work goes on.
    }
}

void emit_progress(App& app, std::string_view task, std::string_view label, std::uint64_t done,
                   std::uint64_t total) noexcept {
    try {
        app.emit("progress", json{{"task", task}, {"label", label}, {"done", done}, {"total", total}});
    } catch (...) {
    }
}

}  // namespace quarn
