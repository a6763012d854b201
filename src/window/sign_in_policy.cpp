/*
 * Sorts a sign-in navigation: the redirect prefix finishes it, http(s) addresses load, and
 * anything else is refused.
 */
#include "sign_in_policy.hpp"

namespace quarn::shell {

SignInStep sign_in_step(std::string_view uri, std::string_view redirect) {
    // Checked before the web test so an https redirect finishes; an empty redirect would otherwise
    // match every address.
    if (!redirect.empty() && uri.starts_with(redirect)) return SignInStep::finish;
    if (uri.starts_with("https://") || uri.starts_with("http://")) return SignInStep::load;
    return SignInStep::refuse;
}

}  // namespace quarn::shell
