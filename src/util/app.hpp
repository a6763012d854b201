#pragma once
// The application handle that command bodies receive. Each front door (window, browser
// mode, one-shot invoke) provides its own; bodies never know which one called them.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quarn {

class App {
public:
    virtual ~App() = default;

    // Sends a named event to every page (or to stderr for invoke). Never fails and never
    // blocks on the page; a delivery that cannot happen is dropped.
    virtual void emit(std::string_view event, const nlohmann::json& payload) noexcept = 0;

    // Ends the application (the self-updater uses it after handing over to its script).
    virtual void request_exit() noexcept = 0;
};

}  // namespace quarn
