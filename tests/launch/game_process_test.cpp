/*
 * Tests how a running game is tracked and relayed, using /bin/sh processes as the game. start_sh
 * spawns a shell, and the Child is shared between record_game, which makes it the tracked game,
 * and start_game_watchers. The watchers relay each output line as a "log" event with level "game"
 * and end with a "game-exit" event, sent through a RecordingApp that collects events. Each test
 * records the game before game_running or kill_game can see it, and polls the recorded events
 * because they arrive asynchronously.
 */
#include "launch/game_process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "launch/commands.hpp"
#include "support/recording_app.hpp"

namespace quarn::launch {
namespace {

using namespace std::chrono_literals;

TEST(GameLogLine, DropsLineEndsAndBlankLinesAndMasksSecrets) {
    const std::vector<std::string> secrets = {"tok-SECRET-123"};
    // Traced: a trailing carriage return and trailing blanks, including the ideographic space
    // U+3000, are cut, while a leading tab stays. Blank or empty lines give nothing. An invalid
    // byte becomes U+FFFD. Each occurrence of a listed token becomes ******.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"first\r", "first"},
        {"\tsecond  \u3000", "\tsecond"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"--accessToken tok-SECRET-123 x tok-SECRET-123", "--accessToken ****** x ******"},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(game_log_line(raw, secrets), want) << raw;
}

std::shared_ptr<platform::Child> start_sh(const std::string& script) {
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    auto child = platform::Child::spawn(o);
    EXPECT_TRUE(child) << child.error();
    // The Child is moved into a shared_ptr because both the game record and the watchers hold it.
    return std::make_shared<platform::Child>(std::move(*child));
}

// Waits until `count` "game-exit" events have arrived.
std::vector<json> wait_for_exits(const test::RecordingApp& app, std::size_t count) {
    // Polls every 10 ms until the count is reached or test::kPatience runs out. It returns every
    // exit payload seen so far, so a caller can look at the latest one with back().
    for (auto until = std::chrono::steady_clock::now() + test::kPatience; std::chrono::steady_clock::now() < until;) {
        auto exits = app.payloads("game-exit");
        if (exits.size() >= count) return exits;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no game-exit";
    return {};
}

TEST(RunningGame, RelaysEveryOutputLineAndReportsTheExitCode) {
    test::RecordingApp app;
    // The script writes a CRLF line, a tab-led line, a blank line, an empty line, a line with byte
    // 0xFF and a last line without a newline. It then writes one stderr line and exits with 3.
    auto game = start_sh("printf 'first\\r\\n\\tsecond\\n   \\n\\n\\377 bad\\nlast'; echo 'on stderr' >&2; exit 3");
    record_game(game);
    EXPECT_TRUE(game_running());
    start_game_watchers(app, game, {});
    // The exit payload is the process's exit code.
    EXPECT_EQ(wait_for_exits(app, 1), std::vector<json>{3});
    EXPECT_FALSE(game_running());

    // Every line has been relayed by the time the exit is reported.
    std::vector<std::string> lines;
    for (const auto& p : app.payloads("log")) {
        EXPECT_EQ(p["level"], "game");
        lines.push_back(p["text"]);
    }
    // Four stdout lines survive, plus the stderr one. stdout and stderr are read apart, so the
    // stderr line is removed before the order is compared.
    ASSERT_EQ(lines.size(), 5u);
    std::erase(lines, "on stderr");
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "\tsecond", "\uFFFD bad", "last"}));
}

bool process_gone(pid_t pid) {
    // In /proc/<pid>/stat the state letter follows the ") " after the command name; rfind is used
    // because the name itself may contain ')'. A missing entry, or state Z or X, means the process
    // has ended or only awaits reaping.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

TEST(RunningGame, KillStopsOnlyTheLatestGameAndEverythingItStarted) {
    test::RecordingApp app;
    // With no game recorded, kill_game fails with a message that no game is running.
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏");

    auto first = start_sh("exit 0");
    // This shell prints the pid of its background sleep and then waits for it.
    auto second = start_sh("sleep 300 & echo $!; wait");
    record_game(first);
    // Recording the second game makes it the tracked one, and the first game's exit must not clear
    // it.
    record_game(second);
    start_game_watchers(app, first, {});
    EXPECT_EQ(wait_for_exits(app, 1), std::vector<json>{0});
    EXPECT_TRUE(game_running()) << "the first game's exit leaves the second one tracked";

    // The second game's own child, a sleeping process in the same group.
    auto out = second->take_stdout();
    const pid_t grandchild = std::stoi(out->next_line().value());
    start_game_watchers(app, second, {});
    // kill_game ends the whole process group, so the sleeping grandchild goes too.
    ASSERT_TRUE(kill_game());
    // An exit caused by a signal has no exit code and is reported as -1.
    EXPECT_EQ(wait_for_exits(app, 2).back(), -1) << "ended by a signal: no exit code";
    // The grandchild is not this test's own child, so its end is polled rather than waited for.
    for (auto until = std::chrono::steady_clock::now() + test::kPatience;
         !process_gone(grandchild) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(grandchild));
    EXPECT_EQ(kill_game().error().message, "没有正在运行的游戏");
}

}  // namespace
}  // namespace quarn::launch
