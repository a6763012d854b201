#include "game/tasks.hpp"
#include "util/jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/recording_app.hpp"
#include "support/wait.hpp"

namespace quarn {
namespace {

TEST(Jobs, ProgressStartsAtOnceIsPacedAndAlwaysReachesItsTotal) {
    test::RecordingApp app;
    Job job(app);
    job.log(Level::dim, "校验");
    Progress p = job.progress(Task::forge_libs, 1000);
    for (int i = 0; i < 1000; ++i) p.advance();
    const auto progress = app.payloads("progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), (json{{"task", "forge-libs"}, {"label", "预下载加载器编译依赖"}, {"done", 0}, {"total", 1000},
                                      {"job", job.id()}, {"instance", nullptr}}));
    EXPECT_EQ(progress.back()["done"], 1000);
    // 1000 quick steps are not 1000 events.
    EXPECT_LT(progress.size(), 1000u);
    EXPECT_EQ(app.payloads("log").front(), (json{{"level", "dim"}, {"text", "校验"}}));

    // A step reached explicitly is reported at once, never lower than before.
    Progress proc = job.progress(Task::forge_proc, 2, 1);
    proc.reach(2);
    proc.reach(1);
    const auto last = app.payloads("progress");
    EXPECT_EQ(last[last.size() - 3], (json{{"task", "forge-proc"}, {"label", "运行 Forge/NeoForge 构建器"}, {"done", 1}, {"total", 2},
                                           {"job", job.id()}, {"instance", nullptr}}));
    EXPECT_EQ(last[last.size() - 2]["done"], 2);
    EXPECT_EQ(last.back()["done"], 2);
}

// An application handle that notes when each count reached it.
class TimedApp final : public App {
public:
    using clock = std::chrono::steady_clock;
    void emit(std::string_view event, const json& payload) noexcept override {
        if (event != "progress") return;
        std::lock_guard lock(mutex_);
        counts_.push_back({payload["done"].get<std::uint64_t>(), clock::now()});
    }
    void request_exit() noexcept override {}
    bool restarts_on_exit() const noexcept override { return false; }

    std::vector<std::pair<std::uint64_t, clock::time_point>> counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    std::uint64_t last_count() const {
        std::lock_guard lock(mutex_);
        return counts_.empty() ? 0 : counts_.back().first;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, clock::time_point>> counts_;
};

std::size_t threads_of_this_process() {
    namespace fs = std::filesystem;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

// Counts that arrive without a pause leave a whole pace of 100 ms apart (a busy machine only
// spaces them further); a count held within a pace reaches the page when the pace ends, though no
// further count comes, and the handle's timer goes with the handle.
TEST(Jobs, CountsLeaveAPaceApartAndTheLastOfAPaceIsNeverDropped) {
    const std::size_t threads_before = threads_of_this_process();
    TimedApp app;
    Job job(app);
    std::uint64_t last_done = 0;
    {
        Progress p = job.progress(Task::assets, std::uint64_t(1) << 60);
        while (app.counts().size() < 5) p.advance();
        const auto counts = app.counts();
        for (std::size_t i = 1; i < counts.size(); ++i)
            EXPECT_GE(counts[i].second - counts[i - 1].second, std::chrono::milliseconds(100)) << i;

        // Counted until one is held back, then no more: it still arrives.
        while (app.last_count() == p.done()) p.advance();
        const std::uint64_t done = p.done();
        EXPECT_TRUE(test::wait_until([&] { return app.last_count() == done; })) << app.last_count() << " of " << done;

        // Held when the handle goes: sent as it goes.
        while (app.last_count() == p.done()) p.advance();
        last_done = p.done();
    }
    EXPECT_EQ(app.last_count(), last_done);
    EXPECT_EQ(threads_of_this_process(), threads_before);
}

TEST(Jobs, JobsOfDifferentTasksRunTogetherAndStayApart) {
    test::RecordingApp app;
    const std::vector<TaskInfo> tasks = {Task::modpack, Task::cf_pack, Task::libraries};
    {
        std::vector<std::jthread> workers;
        for (TaskInfo task : tasks)
            workers.emplace_back([&app, task] {
                Job job(app);
                Progress p = job.progress(task, 300);
                std::vector<std::jthread> inner;  // one job's units end on several threads
                for (int t = 0; t < 3; ++t)
                    inner.emplace_back([&p] {
                        for (int i = 0; i < 100; ++i) p.advance();
                    });
            });
    }
    std::map<std::string, std::vector<std::uint64_t>> seen;
    for (const auto& p : app.payloads("progress")) seen[p["task"]].push_back(p["done"]);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [task, counts] : seen) {
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << task;
        EXPECT_EQ(counts.front(), 0u) << task;
        EXPECT_EQ(counts.back(), 300u) << task;
    }
}

// A job's line on the page counts the bytes of the whole job: from its libraries to its assets it
// goes on from where it was. Bytes thrown away are not kept, but the figure never goes back: it
// holds until what arrives after makes up for them.
TEST(Jobs, TheBytesAreTheWholeJobs) {
    test::RecordingApp app;
    Job job(app);
    Progress libraries = job.progress(Task::libraries, 1);
    libraries.received(3000);
    libraries.discard(1000);  // a body that did not check out
    libraries.advance();
    EXPECT_EQ(app.payloads("progress").back()["bytes"], 3000);
    Progress assets = job.progress(Task::assets, 2);
    EXPECT_EQ(app.payloads("progress").back()["bytes"], 3000);
    assets.received(500);
    assets.advance();
    EXPECT_EQ(app.payloads("progress").back()["bytes"], 3000);
    assets.received(1500);
    assets.advance();
    const auto last = app.payloads("progress").back();
    EXPECT_EQ(last["task"], "assets");
    EXPECT_EQ(last["bytes"], 4000);
    EXPECT_GT(last["rate"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(job.received()->first, 4000u);
    // Another job counts its own.
    Job other(app);
    Progress mine = other.progress(Task::libraries, 1);
    mine.received(10);
    mine.advance();
    EXPECT_EQ(app.payloads("progress").back()["bytes"], 10);
}

// The rate beside the bytes is the rate of those bytes: a file fetched again from its start, whose
// bytes only make up for those thrown away, adds nothing to it while the figure stands.
TEST(Jobs, BytesFetchedAgainAddNoRate) {
    test::RecordingApp app;
    Job job(app);
    Progress file = job.progress(Task::libraries, 1);
    file.received(10000);
    const auto first = job.received().value();
    file.discard(10000);  // cut, and sent again from its start
    file.received(9000);
    const auto again = job.received().value();
    EXPECT_EQ(again.first, 10000u);
    // The rate of a window that holds no more bytes than it did (it can only have grown older).
    EXPECT_LE(again.second, first.second);
    file.received(1000);  // made up for: the figure stands still at what it was
    EXPECT_EQ(job.received()->first, 10000u);
    EXPECT_LE(job.received()->second, first.second);
    file.received(5000);  // beyond it: the figure and the rate move again
    EXPECT_EQ(job.received()->first, 15000u);
    EXPECT_GT(job.received()->second, 0u);
}

// A pack import and a loader installation fetching libraries at the same time: one task id,
// two jobs, each with its own count and the instance it works for.
TEST(Jobs, JobsOfTheSameTaskAreToldApartByTheirJobAndInstance) {
    test::RecordingApp app;
    std::map<std::string, std::string> instance_of_job;
    std::mutex mutex;
    {
        std::vector<std::jthread> workers;
        for (const char* instance : {"Pack", "Fabric"})
            workers.emplace_back([&, instance] {
                Job job(app);
                job.work_for(instance);
                {
                    std::lock_guard lock(mutex);
                    instance_of_job[job.id()] = instance;
                }
                Progress p = job.progress(Task::libraries, 200);
                for (int i = 0; i < 200; ++i) p.advance();
            });
    }
    ASSERT_EQ(instance_of_job.size(), 2u);
    std::map<std::string, std::vector<std::uint64_t>> seen;
    for (const auto& p : app.payloads("progress")) {
        const std::string id = p["job"];
        ASSERT_TRUE(instance_of_job.contains(id)) << id;
        EXPECT_EQ(p["instance"], instance_of_job[id]);
        seen[id].push_back(p["done"]);
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [id, counts] : seen) {
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << id;
        EXPECT_EQ(counts.front(), 0u) << id;
        EXPECT_EQ(counts.back(), 200u) << id;
    }

    // A copy is the same job; a new one has an id of its own.
    Job one(app);
    const Job copy = one;
    EXPECT_EQ(copy.id(), one.id());
    EXPECT_NE(Job(app).id(), one.id());
}

}  // namespace
}  // namespace quarn
