#pragma once
// What the sign-in window (a page of another site, such as Microsoft's sign-in) does with each
// navigation, decided without a display.

#include <string_view>

namespace quarn::shell {

enum class SignInStep {
    load,    // a web page of the sign-in: it loads
    finish,  // the address the sign-in ends on: it ends the sign-in and is never loaded
    refuse,  // anything else (the program's own page, files, other schemes): not loaded
};

// The step for a navigation to `uri` in a sign-in that ends on an address starting with
// `redirect`. Only web addresses load, so the window never shows the program's own page and
// has no way into the backend.
SignInStep sign_in_step(std::string_view uri, std::string_view redirect);

}  // namespace quarn::shell
