#pragma once
// Long work. A command that installs, launches, imports or downloads runs as a job: it gets a
// `Job` handle (the command table injects one for a body whose first parameter is `Job&`) and
// reports through it, never through the application object and free text:
//
//     void install(Job& job) {
//         job.log(Level::info, "开始安装…");
//         Progress p = job.progress(Task::libraries, items.size());  // "progress" 0 of n now
//         for (...) p.advance();                                      // paced, the last always sent
//     }
//
// What reaches the page is the "log" event (level, text) and the "progress" event (task, label,
// done, total, job, instance). Each task is a `TaskInfo`: its id and label. The program's tasks
// are one table in the game module (game/tasks.hpp); the page keeps a copy of the ids in
// web/src/api/tasks.ts (a test checks that the two agree). A job has an id of its own in this
// process ("j7"), which every "progress" event it sends carries together with the instance it
// works for (null while it works for none), so two jobs of the same task (a pack import and a
// loader installation both fetching libraries) are told apart. A job also carries the download
// source its transfers go through (set by the command before it hands the job on), so the
// operations below a command take the job instead of the source as a parameter of their own.
// Jobs (and their copies, which are the same job) and their progress handles may be used from
// any number of threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/app.hpp"
#include "util/download_source.hpp"

namespace quarn {

// A task of long work as the page knows it.
struct TaskInfo {
    std::string_view id;     // the "progress" event's `task`
    std::string_view label;  // its `label`
};

// The levels of "log" lines; the page styles each.
enum class Level { info, success, warn, error, dim, game };
std::string_view level_name(Level level);

// The progress of one task of a job. The first report (`done` of `total`) is sent when the
// handle is made; `advance` counts finished units and sends at most one report every 100 ms,
// but always the one that reaches `total`. A count that arrives within a pace is held and sent
// when the pace ends, even when no further count comes (by a timer of the handle's own, started
// at the first count held), or when the last copy of the handle goes, whichever is first: the
// page never keeps a count lower than the work done. Nothing is sent once the last copy has
// gone, and the timer goes with it. Copies share one count.
class Progress {
public:
    // Counts `units` more as finished.
    void advance(std::uint64_t units = 1);
    // Counts bytes received for the task: from the first, every report of the job (this task's
    // and its others', before and after) carries the bytes the job has kept so far and the rate
    // of its last few seconds (`bytes`, `rate`), and bytes arriving are reported at the same pace
    // as counts, so the page moves while a large file arrives and counts on from one task to the
    // next.
    void received(std::uint64_t bytes);
    // Takes back bytes counted for a body that was thrown away (a body that did not check out, a
    // server that sent a file again from its start): they are not kept, but the figure the page
    // is told never goes back; it holds until what arrives after makes up for them. The rate is
    // the rate of that figure: while the bytes that arrive only make up for those thrown away, it
    // falls, and no rate shows beside bytes that stand still.
    void discard(std::uint64_t bytes);
    // Sets the count (never lower than it is) and reports at once.
    void reach(std::uint64_t done);
    std::uint64_t done() const;
    std::uint64_t total() const;
    TaskInfo task() const;

    static constexpr std::chrono::milliseconds kPace{100};

private:
    friend class Job;
    struct State;
    explicit Progress(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class HostHealth;
namespace http {
struct Network;
}

class Job {
public:
    // A new job with an id no other job of this process has, working for no instance yet, its
    // transfers going through `source`, on the program's line and record of hosts.
    explicit Job(App& app, DownloadSource source = DownloadSource::official);
    // The same on a line and record of hosts of a test's own.
    Job(App& app, DownloadSource source, http::Network& network);

    const std::string& id() const;
    DownloadSource source() const { return source_; }
    // Set by the command before the job is handed on: copies made earlier keep their source.
    void set_source(DownloadSource source) { source_ = source; }
    // The same job (its id, instance and reports) with its transfers going through `source`, for
    // the fetches that always go one way whatever the player chose.
    Job with_source(DownloadSource source) const {
        Job same = *this;
        same.source_ = source;
        return same;
    }
    // What the job makes of its hosts (util/host_health.hpp), shared by its copies.
    HostHealth& hosts() const;
    // The bytes the job has kept (as its reports tell them) and its rate of late, once it counted any.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> received() const;
    // The instance the job works for: progress started from now on carries it.
    std::optional<std::string> instance() const;
    void work_for(std::string instance);

    void log(Level level, std::string text) const;
    // Starts reporting one task at `done` of `total`.
    [[nodiscard]] Progress progress(TaskInfo task, std::uint64_t total, std::uint64_t done = 0) const;
    // The job's work has ended (its command answers next): a job that reported progress says so
    // with "job-end" ({"job"}), so that a page whose line of it came from events alone (a second
    // tab, a page loaded again while it ran) takes the line away whatever task it stood at.
    void end() const noexcept;

    // The same job (its id, instance and source) reporting through `app` instead, for reports
    // held back or passed on.
    Job through(App& app) const {
        Job same = *this;
        same.app_ = &app;
        return same;
    }

    // For events other than "log" and "progress" (the game's exit, for instance) and for work
    // that outlives the job.
    App& app() const { return *app_; }

private:
    struct State;
    App* app_;
    std::shared_ptr<State> state_;
    DownloadSource source_;
};

}  // namespace quarn
