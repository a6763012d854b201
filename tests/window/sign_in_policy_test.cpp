// The sign-in window's navigation decisions (the window module's part that needs no display).
#include <gtest/gtest.h>

#include "sign_in_policy.hpp"  // src/window

namespace quarn::shell {
namespace {

TEST(SignInPolicy, EndsOnTheRedirectLoadsOnlyWebPages) {
    constexpr std::string_view redirect = "https://login.live.com/oauth20_desktop.srf";
    struct Case {
        const char* uri;
        SignInStep step;
    } cases[] = {
        {"https://login.live.com/oauth20_desktop.srf?code=M.C5_x&lc=2052", SignInStep::finish},
        {"https://login.live.com/oauth20_desktop.srf?error=access_denied", SignInStep::finish},
        {"https://login.live.com/oauth20_desktop.srf", SignInStep::finish},
        // Other pages of Microsoft's sign-in, on the same host or not, load and change nothing.
        {"https://login.live.com/oauth20_authorize.srf?client_id=1", SignInStep::load},
        {"https://login.live.com/ppsecure/post.srf", SignInStep::load},
        {"https://account.live.com/proofs/Add", SignInStep::load},
        // The redirect is compared as a whole address, scheme and host included.
        {"http://login.live.com/oauth20_desktop.srf?code=x", SignInStep::load},
        {"https://evil.example/https://login.live.com/oauth20_desktop.srf?code=x", SignInStep::load},
        // Never the program's own page, local files or scripts.
        {"quarn://app/index.html", SignInStep::refuse},
        {"file:///etc/passwd", SignInStep::refuse},
        {"javascript:alert(1)", SignInStep::refuse},
        {"about:blank", SignInStep::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_in_step(c.uri, redirect), c.step) << c.uri;
    // A moved sign-in (the test services) ends on its own redirect.
    EXPECT_EQ(sign_in_step("http://127.0.0.1:4000/live/oauth20_desktop.srf?code=c",
                           "http://127.0.0.1:4000/live/oauth20_desktop.srf"),
              SignInStep::finish);
}

}  // namespace
}  // namespace quarn::shell
