#include "launch/game_process.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "launch/commands.hpp"
#include "util/events.hpp"
#include "util/json.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace quarn::launch {

namespace {

// Only the most recently started game is tracked. The child itself is kept (not only its id),
// so a stop can never reach an unrelated process that later got the same id.
struct RunningGame {
    std::mutex mutex;
    std::shared_ptr<platform::Child> game;
};

RunningGame& running() {
    static RunningGame r;
    return r;
}

}  // namespace

std::optional<std::string> game_log_line(std::string_view raw, const std::vector<std::string>& secrets) {
    std::string line(trim_unicode_end(utf8_lossy(raw)));
    if (line.empty()) return std::nullopt;
    for (const auto& secret : secrets)
        if (!secret.empty()) line = replace_all(line, secret, "******");
    return line;
}

void pump_game_output(App& app, platform::PipeReader pipe, const std::vector<std::string>& secrets) {
    while (auto raw = pipe.next_line())
        if (auto line = game_log_line(*raw, secrets)) emit_log(app, "game", std::move(*line));
}

bool game_running() {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    return r.game != nullptr;
}

void record_game(const std::shared_ptr<platform::Child>& game) {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    r.game = game;
}

namespace {

// Lets the exit watcher hold "game-exit" back until the readers have relayed the game's last
// lines, but never for long: a process the game left behind may keep its pipes open.
struct ReadersDone {
    std::mutex mutex;
    std::condition_variable cv;
    int left = 0;
    void finish() {
        std::lock_guard lock(mutex);
        --left;
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds at_most) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, at_most, [&] { return left <= 0; });
    }
};

}  // namespace

void start_game_watchers(App& app, const std::shared_ptr<platform::Child>& game, std::vector<std::string> secrets,
                         std::shared_ptr<void> held) {
    auto shared_secrets = std::make_shared<const std::vector<std::string>>(std::move(secrets));
    auto done = std::make_shared<ReadersDone>();
    std::optional<platform::PipeReader> pipes[] = {game->take_stdout(), game->take_stderr()};
    for (auto& pipe : pipes) {
        if (!pipe) continue;
        ++done->left;
        auto reader = std::make_shared<platform::PipeReader>(std::move(*pipe));
        spawn([&app, shared_secrets, reader, done] {
            pump_game_output(app, std::move(*reader), *shared_secrets);
            done->finish();
        });
    }
    spawn([&app, game, done, held = std::move(held)]() mutable {
        const platform::ExitStatus status = game->wait();
        held.reset();
        const int code = status.signal != 0 || status.code < 0 ? -1 : status.code;
        {
            auto& r = running();
            std::lock_guard lock(r.mutex);
            if (r.game == game) r.game.reset();
        }
        done->wait(std::chrono::seconds(2));
        app.emit("game-exit", json(code));
    });
}

Result<void> kill_game() {
    std::shared_ptr<platform::Child> game;
    {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        game = std::exchange(r.game, nullptr);
    }
    if (!game) return fail("没有正在运行的游戏");
    game->kill_group(SIGKILL);
    return {};
}

}  // namespace quarn::launch
