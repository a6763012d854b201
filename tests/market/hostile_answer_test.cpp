// A catalogue that answers a search with hundreds of megabytes: the search is refused with a
// message about the size, and the process that ran it never holds the answer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_catalog.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace quarn::market {
namespace {

using test::FakeResponse;

struct Measured {
    int status = -1;
    long peak_kib = 0;  // the child's peak resident size
    std::string out, err;
};

// `quarn invoke COMMAND ARGS` with its own peak resident size, measured by a small runner (a
// child forked from this process would count this process's pages in its peak).
Measured invoke_measured(const test::TempDir& scratch, const std::string& command, const json& args) {
    const std::string out = (scratch / "out").string(), err = (scratch / "err").string();
    const std::string peak = (scratch / "peak").string();
    const std::string runner = QUARN_PEAK_RSS, program = QUARN_BINARY, payload = args.dump();
    const char* argv[] = {runner.c_str(), peak.c_str(), program.c_str(), "invoke", command.c_str(), payload.c_str(), nullptr};
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(runner.c_str(), const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    Measured run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string peak_text = test::read_text(scratch / "peak");
    run.peak_kib = peak_text.empty() ? -1 : std::stol(peak_text);
    run.out = test::read_text(scratch / "out");
    run.err = test::read_text(scratch / "err");
    return run;
}

TEST(HostileAnswers, AHugeSearchAnswerIsRefusedInLittleMemory) {
    test::ScopedEnv env;
    env.without_proxies();
    test::TempDir scratch;
    test::FakeCatalog cat;
    // About 250 MB of well-formed hits: the mirror announces its length, the official API sends
    // none, so both the announced and the streamed case are met.
    FakeResponse announced = FakeResponse::text("{\"hits\":[");
    announced.filler = R"({"project_id":"p","title":"t","author":"a","description":"d","downloads":1,"categories":[]},)";
    announced.filler_count = 250'000'000 / announced.filler.size();
    FakeResponse streamed = announced;
    streamed.no_length = true;
    cat.server().on("/mirror/modrinth/v2/search", announced);
    cat.server().on("/modrinth/v2/search", streamed);

    const json req = {{"platform", "modrinth"}, {"query", ""}, {"project_type", "mod"}, {"sort", "downloads"}, {"offset", 0}};
    const Measured run = invoke_measured(scratch, "market_search", {{"req", req}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("服务器返回的内容过大"), std::string::npos) << run.err;
    EXPECT_EQ(cat.server().count("/modrinth/v2/search"), 1u);
    EXPECT_GT(run.peak_kib, 0) << "the runner reported no peak";
    EXPECT_LT(run.peak_kib, 64 * 1024) << "peak resident size in KiB";
}

}  // namespace
}  // namespace quarn::market
