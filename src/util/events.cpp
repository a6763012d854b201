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

void emit_progress(App& app, const ProgEvt& e) noexcept {
    try {
        json payload{{"task", e.task}, {"label", e.label}, {"done", e.done}, {"total", e.total}, {"job", e.job}};
        payload["instance"] = e.instance ? json(*e.instance) : json(nullptr);
        if (e.bytes) payload["bytes"] = *e.bytes;
        if (e.rate) payload["rate"] = *e.rate;
        app.emit("progress", payload);
    } catch (...) {
    }
}

}  // namespace quarn
