#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "shell/front_doors.hpp"
#include "shell/wire.hpp"

namespace quarn::shell {

namespace {

class InvokeApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        try {
            const std::string line = to_wire(json{{"event", event}, {"payload", payload}});
            std::lock_guard lock(mutex_);
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        } catch (...) {
        }
    }
    void request_exit() noexcept override {}

private:
    std::mutex mutex_;
};

}  // namespace

int run_invoke(const std::string& command, const std::string& args_json, const BackendFactory& make_backend) {
    std::optional<json> payload;
    try {
        payload = json::parse(args_json.empty() ? std::string("{}") : args_json);
    } catch (const json::parse_error& e) {
        std::fprintf(stderr, "参数不是有效的 JSON: %s\n", e.what());
        return 2;
    }

    static InvokeApp app;  // outlives detached workers that may still emit
    auto backend = make_backend(app);
    std::promise<Reply> reply;
    auto done = reply.get_future();
    backend->invoke(command, std::move(payload), [&reply](Reply r) { reply.set_value(std::move(r)); });
    Reply r = done.get();

    int status = 0;
    if (r) {
        std::printf("%s\n", to_wire(*r).c_str());
    } else {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Background workers may still hold the backend; leave without running destructors.
    _exit(status);
}

}  // namespace quarn::shell
