// Start-up of the window on the context thread (no display needed).
#include <pthread.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/startup.hpp"
#include "shell/window_module.hpp"

namespace quarn::shell {
namespace {

// The callable reads the running thread's own attributes from inside it, so the test checks the
// thread run_on_context_thread really made rather than the settings it asked for.
TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    char name[32] = {};
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // The callable has run by the time run_on_context_thread returns, because the captured values
    // are checked right after it.
    ASSERT_TRUE(run_on_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        // caller is captured before the call, so a true result shows the work left the test's
        // thread.
        other_thread = !pthread_equal(caller, pthread_self());
    }));
    // Greater-or-equal, because glibc may report a larger stack than was asked for.
    EXPECT_GE(stack, kContextStackSize);
    EXPECT_STREQ(name, "quarn-context");
    EXPECT_TRUE(other_thread);
}

TEST(ContextThread, ReportsFailuresWithTheStartUpTexts) {
    // The exception's text is kept whole after the start-up sentence's prefix.
    auto thrown = run_on_context_thread([] { throw std::runtime_error("no per-user data folder"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "failed to build the generated application context: no per-user data folder");

    // A stack no system can give: the thread cannot be created.
    bool ran = false;
    // 1 << 62 bytes is 4 EiB, more than any address space, so creating the thread fails.
    auto refused = run_on_context_thread([&] { ran = true; }, std::size_t(1) << 62);
    ASSERT_FALSE(refused);
    // The text names 8MiB whatever size was asked for, and the system's reason follows the colon;
    // the message is streamed so a failure shows it.
    EXPECT_TRUE(refused.error().message.starts_with("unable to create thread with 8MiB stack: ")) << refused.error().message;
    EXPECT_FALSE(ran);
}

// The loader's own words (glibc's, as the program runs in the C locale) become a sentence that
// names the missing or old library and advises browser mode.
TEST(WindowModule, LoadFailuresAreToldInThePlayersWords) {
    // Pairs the loader's raw message with the exact text expected for it.
    struct Case {
        std::string loader_error;
        std::string text;
    } cases[] = {
        {"libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory; "
         "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory",
         "Quarn: 无法打开窗口：系统中缺少 libwebkit2gtk-4.1.so.0（窗口需要 GTK 3 与 WebKitGTK 4.1）。可改用浏览器模式：quarn --serve"},
        {"/usr/lib/x86_64-linux-gnu/libgtk-3.so.0: cannot open shared object file: No such file or directory",
         "Quarn: 无法打开窗口：系统中缺少 libgtk-3.so.0（窗口需要 GTK 3 与 WebKitGTK 4.1）。可改用浏览器模式：quarn --serve"},
        {"/lib/x86_64-linux-gnu/libstdc++.so.6: version `GLIBCXX_3.4.30' not found (required by /proc/self/fd/5)",
         "Quarn: 无法打开窗口：系统中的 libstdc++.so.6 版本过旧。可改用浏览器模式：quarn --serve"},
        {"/proc/self/fd/5: undefined symbol: webkit_web_view_evaluate_javascript",
         "Quarn: 无法打开窗口：系统中的 GTK 或 WebKitGTK 版本过旧（窗口需要 GTK 3 与 WebKitGTK 4.1）。可改用浏览器模式：quarn --serve"},
        {"write failed; No space left on device",
         "Quarn: 无法载入窗口界面。可改用浏览器模式：quarn --serve\n（write failed; No space left on device）"},
    };
    // The loader error is streamed so a failing case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(window_load_failure_text(c.loader_error), c.text) << c.loader_error;
}

}  // namespace
}  // namespace quarn::shell
