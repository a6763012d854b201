// The window's parts that need no display: start-up on the context thread and the paths of
// files dragged onto the window.
#include <pthread.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/drop_paths.hpp"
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

TEST(DropPaths, TakesLocalFilesInOrder) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"three files, CRLF", "file:///home/u/a.jar\r\nfile:///home/u/b.zip\r\nfile:///tmp/c.mrpack\r\n",
         {"/home/u/a.jar", "/home/u/b.zip", "/tmp/c.mrpack"}},
        {"percent-encoded names", "file:///home/u/%E6%88%91%E7%9A%84%20%E4%B8%96%E7%95%8C\n", {"/home/u/我的 世界"}},
        {"comments, blanks, web links and remote hosts are left out",
         "# dragged\n\nhttps://example.invalid/x.jar\nfile://otherhost/share/a.jar\nfile://localhost/srv/b.jar\n",
         {"/srv/b.jar"}},
        {"no final newline", "file:///a", {"/a"}},
        {"bytes that are not UTF-8 become U+FFFD", "file:///tmp/bad%FFname.jar\r\n", {"/tmp/bad\xEF\xBF\xBDname.jar"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
}

}  // namespace
}  // namespace quarn::shell
