#pragma once
// The application handle that command bodies receive. Each front door (window, browser
// mode, one-shot invoke) provides its own; bodies never know which one called them.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace quarn {

// A sign-in page of another site, shown to the user on its own (the Microsoft sign-in). The
// page ends by sending the browser to an address that starts with `redirect`.
struct SignInPage {
    std::string label;    // the window's name ("ms-login")
    std::string title;
    std::string address;  // where the sign-in starts
    std::string redirect;
    int width = 500;
    int height = 650;
};

class App {
public:
    virtual ~App() = default;

    // Sends a named event to every page (or to stderr for invoke). Never fails and never
    // blocks on the page; a delivery that cannot happen is dropped.
    virtual void emit(std::string_view event, const json& payload) noexcept = 0;

    // Ends the application (the self-updater uses it after handing over to its script).
    virtual void request_exit() noexcept = 0;

    // Whether this front door starts the program again when it ends after a restart was asked
    // for; the one-shot invoke does not (its arguments would run the same command again).
    virtual bool restarts_on_exit() const noexcept { return true; }

    // Shows the sign-in page to the user and waits until it ends: the address it was sent to at
    // the end (which starts with `page.redirect`; that address is never loaded), or a failure of
    // kind `cancelled` when the user gave up (closed the window), or another failure when the
    // page could not be shown or was lost (an empty message: lost without a word). Nothing when
    // this front door cannot show such a page itself; the caller then hands the address to the
    // user's own browser.
    virtual std::optional<Result<std::string>> show_sign_in(const SignInPage& page) {
        (void)page;
        return std::nullopt;
    }
};

}  // namespace quarn
