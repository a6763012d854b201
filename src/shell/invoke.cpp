#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "shell/front_doors.hpp"
#include "util/json.hpp"

namespace quarn::shell {

namespace {

// Commands whose work goes on after they have answered, and the event that marks its end: a
// one-shot run stays (relaying events) until that event has been sent.
constexpr std::pair<std::string_view, std::string_view> kRunsUntil[] = {{"launch_game", "game-exit"}};

class InvokeApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        try {
            const std::string line = compact_json(json{{"event", event}, {"payload", payload}});
            std::lock_guard lock(mutex_);
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            seen_.emplace(event);
            seen_changed_.notify_all();
        } catch (...) {
        }
    }
    void request_exit() noexcept override {}
    bool restarts_on_exit() const noexcept override { return false; }

    // No window here: the user opens the address in a browser and pastes back the address that
    // browser ends on.
    std::optional<Result<std::string>> show_sign_in(const SignInPage& page) override {
        {
            std::lock_guard lock(mutex_);
            std::fprintf(stderr,
                         "请在浏览器中打开下面的地址完成登录。登录完成后浏览器会停在以 %s 开头的地址"
                         "（页面可能是空白的），请复制浏览器地址栏中的完整地址，粘贴到这里后按回车：\n%s\n",
                         page.redirect.c_str(), page.address.c_str());
            std::fflush(stderr);
        }
        std::string line;
        if (!std::getline(std::cin, line))
            return Result<std::string>(fail("没有收到登录完成后的地址（输入已结束）", ErrorKind::cancelled));
        return Result<std::string>(std::move(line));
    }

    void wait_for(std::string_view event) {
        std::unique_lock lock(mutex_);
        seen_changed_.wait(lock, [&] { return seen_.contains(std::string(event)); });
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_changed_;
    std::set<std::string> seen_;
};

}  // namespace

int run_invoke(const std::string& command, const std::string& args_json, const BackendFactory& make_backend) {
    // "-": the arguments come on standard input, so that a password or a token never shows in
    // the process list.
    const std::string args = args_json == "-" ? std::string(std::istreambuf_iterator<char>(std::cin), {}) : args_json;
    auto parsed = parse_json(args.empty() ? std::string_view("{}") : std::string_view(args));
    if (!parsed) {
        // The reader's description quotes what it read last; the arguments may hold a secret.
        const std::string& why = parsed.error().message;
        std::fprintf(stderr, "参数不是有效的 JSON: %s\n", why.substr(0, why.find("; last read")).c_str());
        return 2;
    }
    std::optional<json> payload = std::move(*parsed);

    static InvokeApp app;  // outlives detached workers that may still emit
    auto backend = make_backend(app);
    std::promise<Reply> reply;
    auto done = reply.get_future();
    backend->invoke(command, std::move(payload), [&reply](Reply r) { reply.set_value(std::move(r)); });
    Reply r = done.get();

    int status = 0;
    if (r) {
        write_compact_json(stdout, *r);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        for (const auto& [name, until] : kRunsUntil)
            if (name == command) app.wait_for(until);
    } else {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        status = 1;
    }
    backend->shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    // Background workers may still hold the backend; leave without running destructors.
    _exit(status);
}

}  // namespace quarn::shell
