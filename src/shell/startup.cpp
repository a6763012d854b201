/*
 * Runs a build function on its own thread with a chosen stack size and waits for it, turning
 * anything it throws into a failed Result. A ContextJob carries the function in and the failure
 * text out, and the failure is read only after the join. Also ends a front door by flushing
 * output, restarting if asked, and exiting without destructors.
 */
#include "shell/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/self_file.hpp"

namespace quarn::shell {

namespace {

struct ContextJob {
    const std::function<void()>* build;
    std::string failure;
};

void* context_main(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "quarn-context");
    try {
        (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
        // An empty what() must still count as a failure, since an empty failure text means
        // success.
        if (job->failure.empty()) job->failure = "unknown error";
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

Result<void> run_on_context_thread(const std::function<void()>& build, std::size_t stack_size) {
    // The job lives on this stack, which is enough because the thread is joined before this
    // returns.
    ContextJob job{&build, {}};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, stack_size);
        if (rc == 0) rc = pthread_create(&thread, &attr, context_main, &job);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.failure.empty()) return fail("failed to build the generated application context: " + job.failure);
    return {};
}

void finish_front_door() {
    std::fflush(stdout);
    std::fflush(stderr);
    platform::restart_if_requested();
    _exit(0);
}

}  // namespace quarn::shell
