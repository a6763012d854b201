#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// Waits for the process to end (it may stay a zombie until its parent reaps it).
bool gone_or_dead(pid_t pid) {
    for (;;) {
        const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(20ms);
    }
}

SpawnOptions sh(std::string script) { return SpawnOptions{.program = "sh", .args = {"-c", std::move(script)}}; }

TEST(Process, CapturesBothStreamsExitCodeFolderAndEnvironment) {
    test::TempDir dir;
    ::setenv("QUARN_TEST_DROP", "present", 1);
    auto opts = sh("echo out; echo err >&2; pwd; echo \"$QUARN_TEST_ADD-${QUARN_TEST_DROP:-gone}\"; exit 3");
    opts.cwd = dir.path();
    opts.env = {{"QUARN_TEST_ADD", "added"}, {"QUARN_TEST_DROP", std::nullopt}};
    auto r = run_capture(opts, test::kPatience);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "out\n" + std::filesystem::canonical(dir.path()).string() + "\nadded-gone\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->timed_out);
}

TEST(Process, StdinIsEmptyAndNoDescriptorLeaks) {
    // A descriptor of ours without close-on-exec must not reach the child.
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 57);
    ASSERT_GE(leaked, 57);
    // No pipeline here: the shell would hold the pipe's end while `ls` reads its folder.
    auto r = run_capture(sh("cat; ls /proc/$$/fd"), test::kPatience);
    ::close(leaked);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(Process, ReportsProgramsThatCannotStart) {
    {
        test::TempDir empty;  // the search path holds nothing, whatever the machine has installed
        test::ScopedEnv env;
        env.set("PATH", empty.path().string());
        auto missing = Child::spawn({.program = "quarn-no-such-program"});
        ASSERT_FALSE(missing.has_value());
        EXPECT_NE(missing.error().find("quarn-no-such-program"), std::string::npos);
    }
    // Under a regular file (the running program's own) nothing can ever be made.
    EXPECT_FALSE(Child::spawn({.program = "/proc/self/exe/bin/x"}).has_value());
    auto bad_dir = Child::spawn({.program = "true", .cwd = "/proc/self/exe/folder"});
    EXPECT_FALSE(bad_dir.has_value());
}

TEST(Process, ReadsLinesAsTheyComeAndReportsSignals) {
    auto child = Child::spawn(sh("printf 'one\\r\\ntwo\\nlast'; sleep 30"));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(::getpgid(child->pid()), child->pid());  // a group of its own
    auto out = child->take_stdout();
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(child->take_stdout().has_value());
    EXPECT_EQ(out->next_line(), "one");
    EXPECT_EQ(out->next_line(), "two");
    EXPECT_FALSE(child->try_wait().has_value());
    child->kill_group(SIGKILL);
    EXPECT_EQ(out->next_line(), "last");
    EXPECT_EQ(out->next_line(), std::nullopt);
    const auto st = child->wait();
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_FALSE(st.success());
    child->kill_group(SIGKILL);  // after reaping: nothing happens
}

// A script that keeps a processor busy for `seconds` by the clock, then says "done".
std::string busy_for(double seconds) {
    return "end=$(( $(date +%s%N) + " + std::to_string(static_cast<long long>(seconds * 1e9)) +
           " )); while [ \"$(date +%s%N)\" -lt \"$end\" ]; do :; done; echo done";
}

TEST(Process, EitherLimitKillsTheWholeGroupOfAWaitingChild) {
    using Run = std::function<std::expected<Captured, std::string>(SpawnOptions)>;
    const std::pair<const char*, Run> limits[] = {
        {"time", [](SpawnOptions o) { return run_capture(std::move(o), 300ms); }},
        {"work", [](SpawnOptions o) { return run_capture(std::move(o), WorkLimit{300ms, 60s}); }},
    };
    for (const auto& [name, run] : limits) {
        test::TempDir dir;
        const auto marker = dir / "grandchild.pid";
        auto r = run(sh("sleep 100000 & echo $! > '" + marker.string() + "'; wait"));
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_TRUE(r->timed_out) << name;
        // The background sleep was in the group and could not have ended by itself. (On a busy
        // machine the time limit may stop the shell before it has started the sleep.)
        const std::string grandchild = test::read_text(marker);
        if (!grandchild.empty()) {
            EXPECT_TRUE(gone_or_dead(std::stoi(grandchild))) << name;
        }
    }
}

TEST(Process, AWorkLimitLetsABusyChildOutlastItsIdleTimeButStopsASpinningOne) {
    // Working for longer than the idle time is not waiting: it runs to its end. (The idle time
    // is a second: a busy machine gives the child a share of a processor in every second.)
    auto busy = run_capture(sh(busy_for(2.5)), WorkLimit{1s, 60s});
    ASSERT_TRUE(busy.has_value());
    EXPECT_FALSE(busy->timed_out);
    EXPECT_EQ(busy->out, "done\n");
    EXPECT_TRUE(busy->status.success());

    auto spinning = run_capture(sh("while :; do :; done"), WorkLimit{60s, 200ms});
    ASSERT_TRUE(spinning.has_value());
    EXPECT_TRUE(spinning->timed_out);
    EXPECT_EQ(spinning->status.signal, SIGKILL);
}

TEST(Process, KillsAProcessTreeByPid) {
    auto child = Child::spawn({.program = "sleep", .args = {"60"}, .out = Stdio::null, .err = Stdio::null});
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(kill_process_tree(child->pid()));
    EXPECT_EQ(child->wait().signal, SIGKILL);
    EXPECT_FALSE(kill_process_tree(999999999));
}

}  // namespace
}  // namespace quarn::platform
