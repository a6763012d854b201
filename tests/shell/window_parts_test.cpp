// Start-up of the window on the context thread (no display needed).
#include <pthread.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/startup.hpp"

namespace quarn::shell {
namespace {

TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    char name[32] = {};
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    ASSERT_TRUE(run_on_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(caller, pthread_self());
    }));
    EXPECT_GE(stack, kContextStackSize);
    EXPECT_STREQ(name, "quarn-context");
    EXPECT_TRUE(other_thread);
}

TEST(ContextThread, ReportsFailuresWithTheStartUpTexts) {
    auto thrown = run_on_context_thread([] { throw std::runtime_error("no per-user data folder"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "failed to build the generated application context: no per-user data folder");

    // A stack no system can give: the thread cannot be created.
    bool ran = false;
    auto refused = run_on_context_thread([&] { ran = true; }, std::size_t(1) << 62);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("unable to create thread with 8MiB stack: ")) << refused.error().message;
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quarn::shell
