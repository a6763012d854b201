// Claims on instances (marks and their lock files) as a shared game folder meets them: roots
// that reach one folder through links, lock files that are not files, a second user of the root,
// a root that is not there.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/commands.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Where the lock files of the instance folder `folder` (a real one) are kept.
fs::path lock_file(const fs::path& folder, std::string_view ext) {
    return folder.parent_path() / ".quarn-locks" / (sha1_hex(folder.filename().string()) + std::string(ext));
}

GameRoot game_root(const fs::path& p) { return open_root(p.string(), RootUse::game).value(); }

// Whether the thread `tid` of this process sleeps in an open(2), as a reader of a FIFO does
// while it waits for a writer: the kernel's wait channel says so, else (where it is hidden) the
// system call the sleeping thread is in.
bool waiting_in_open(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    if (test::read_text(task + "/wchan") == "wait_for_partner") return true;
    const std::string stat = test::read_text(task + "/stat");
    const auto state = stat.rfind(')');
    if (state == std::string::npos || stat.compare(state, 3, ") S") != 0) return false;
    const std::string call = test::read_text(task + "/syscall");
    return call.starts_with(std::to_string(SYS_openat) + " ") || call.starts_with(std::to_string(SYS_open) + " ");
}

template <typename T>
struct Waited {
    T answer;
    bool waited;  // a reader was seen waiting in the open of a FIFO
};

// Runs `call` on a thread of its own and watches it: whenever it is seen waiting in an open
// (a claim that opened a FIFO without O_NONBLOCK), that is noted and each FIFO in `fifos` gets
// a writer for a moment, so the call goes on instead of hanging the test.
template <typename F>
auto without_waiting(const std::vector<fs::path>& fifos, F call) -> Waited<decltype(call())> {
    std::atomic<pid_t> tid{0};
    auto done = std::async(std::launch::async, [&] {
        tid = ::gettid();
        return call();
    });
    bool waited = false;
    while (done.wait_for(5ms) != std::future_status::ready) {
        if (tid == 0 || !waiting_in_open(tid)) continue;
        waited = true;
        for (const auto& fifo : fifos)
            if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
    return {done.get(), waited};
}

TEST(Claims, ALockFileThatIsNoRegularFileIsRefusedAtOnce) {
    TempDir root;
    root.write("versions/A/A.json", "{}");
    root.write("versions/B/B.json", "{}");
    root.write("versions/Dead/" + std::string(kImportMarker), "");
    // The lock folder is made by a first claim; then FIFOs take the names of lock files.
    ASSERT_TRUE(use_instance(root.path(), "B"));
    const fs::path a_lock = lock_file(root / "versions/A", ".lock"), b_install = lock_file(root / "versions/B", ".install"),
                   dead_lock = lock_file(root / "versions/Dead", ".lock");
    for (const auto& fifo : {a_lock, b_install, dead_lock}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
    const std::vector<fs::path> fifos{a_lock, b_install, dead_lock};

    const std::string refused_a = "无法锁定实例「A」：无法使用 " + a_lock.string() + "（不是普通文件）";
    for (const MarkKind kind : {MarkKind::use, MarkKind::install, MarkKind::launch, MarkKind::change}) {
        auto [r, waited] = without_waiting(fifos, [&] {
            return kind == MarkKind::change ? change_instance(root.path(), "A") : use_instance(root.path(), "A", kind);
        });
        EXPECT_FALSE(waited) << "a claim waited for a writer of a FIFO: " << static_cast<int>(kind);
        ASSERT_FALSE(r) << static_cast<int>(kind);
        EXPECT_EQ(r.error().message, refused_a);
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
    }
    auto deleted = without_waiting(fifos, [&] { return delete_instance(root.path().string(), "A"); });
    EXPECT_FALSE(deleted.waited);
    ASSERT_FALSE(deleted.answer);
    EXPECT_EQ(deleted.answer.error().message, refused_a);
    EXPECT_TRUE(fs::exists(root / "versions/A/A.json"));

    // The second lock file of an installation, as a launch and an installation look for it.
    const std::string refused_b = "无法锁定实例「B」：无法使用 " + b_install.string() + "（不是普通文件）";
    for (const MarkKind kind : {MarkKind::install, MarkKind::launch}) {
        auto [r, waited] = without_waiting(fifos, [&] { return use_instance(root.path(), "B", kind); });
        EXPECT_FALSE(waited) << static_cast<int>(kind);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, refused_b);
    }
    EXPECT_TRUE(use_instance(root.path(), "B")) << "a plain use needs only the first file";

    // The sweep of killed imports answers too: an import whose lock cannot be taken is not proved
    // gone and stays, and the new claim goes ahead.
    auto [claimed, waited] = without_waiting(fifos, [&] { return claim_new_instance(game_root(root.path()), "New"); });
    EXPECT_FALSE(waited);
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->name(), "New");
    EXPECT_TRUE(fs::exists(root / "versions/Dead"));
}

TEST(Claims, FollowTheRealFolderWhateverPathLeadsToIt) {
    TempDir dir;
    // Two roots that share one versions folder through a link, and a third whose instance folder
    // "Linked" is a link to A.
    const fs::path one = dir / "one", two = dir / "two", three = dir / "three";
    dir.write("one/versions/A/A.json", "{}");
    dir.mkdir("two");
    fs::create_directory_symlink(one / "versions", two / "versions");
    dir.mkdir("three/versions");
    fs::create_directory_symlink(one / "versions/A", three / "versions/Linked");
    const std::string busy = "实例「A」正在安装、补全或运行，请稍后再试";
    {
        auto installing = use_instance(one, "A", MarkKind::install);
        ASSERT_TRUE(installing) << installing.error().message;
        EXPECT_EQ(delete_instance(two.string(), "A").error().message, busy);
        EXPECT_EQ(rename_instance(two.string(), "A", "B").error().message, busy);
        EXPECT_EQ(delete_instance(three.string(), "Linked").error().message, "实例「Linked」正在安装、补全或运行，请稍后再试");
        EXPECT_EQ(use_instance(two, "A", MarkKind::launch).error().message, "实例「A」还在安装或导入，完成后才能启动");
        EXPECT_EQ(use_instance(three, "Linked", MarkKind::launch).error().message,
                  "实例「Linked」还在安装或导入，完成后才能启动");
        EXPECT_TRUE(use_instance(two, "A")) << "uses go together by any path";
    }
    {
        auto changing = change_instance(three, "Linked");
        ASSERT_TRUE(changing) << changing.error().message;
        EXPECT_EQ(use_instance(one, "A").error().message, "实例「A」正在被删除或重命名");
        EXPECT_EQ(use_instance(two, "A").error().message, "实例「A」正在被删除或重命名");
    }

    // An import through one root is alive for the other's sweep, and holds its name there.
    auto importing = claim_new_instance(game_root(one), "Pack");
    ASSERT_TRUE(importing) << importing.error().message;
    sweep_stale_imports(game_root(two));
    EXPECT_TRUE(fs::exists(one / "versions/Pack/" / kImportMarker)) << "the other root's sweep took a live import";
    auto beside = claim_new_instance(game_root(two), "Pack");
    ASSERT_TRUE(beside) << beside.error().message;
    EXPECT_EQ(beside->name(), "Pack (2)");
    EXPECT_TRUE(fs::exists(one / "versions/Pack/" / kImportMarker));

    // The lock folder lists as nothing, by either root.
    for (const auto& root : {one, two}) {
        const auto listed = list_instances(root.string(), std::nullopt);
        ASSERT_TRUE(listed) << listed.error().message;
        ASSERT_EQ(listed->size(), 1u) << json(*listed).dump();
        EXPECT_EQ((*listed)[0].id, "A");
    }
}

TEST(Claims, OnlyAnInstallationMakesARootThatIsNotThere) {
    TempDir dir;
    const fs::path missing = dir / "mistyped";
    const std::string gone = "实例「v1」不存在，请刷新实例列表后重试";
    for (const MarkKind kind : {MarkKind::use, MarkKind::launch, MarkKind::change}) {
        auto r = kind == MarkKind::change ? change_instance(missing, "v1") : use_instance(missing, "v1", kind);
        ASSERT_FALSE(r) << static_cast<int>(kind);
        EXPECT_EQ(r.error().message, gone);
        EXPECT_EQ(r.error().kind, ErrorKind::not_found);
        EXPECT_FALSE(fs::exists(missing));
    }
    // A root without its versions folder is no more made than one that is not there.
    dir.mkdir("empty");
    EXPECT_EQ(use_instance(dir / "empty", "v1").error().message, gone);
    EXPECT_TRUE(test::entry_names(dir / "empty").empty());
    EXPECT_TRUE(use_instance(missing, "v1", MarkKind::install));
    EXPECT_TRUE(fs::is_directory(missing / "versions/.quarn-locks"));
}

// A child process that takes on another user's identity answers the message of each claim it
// tried (empty for one it took) on its standard output, one line each.
std::vector<std::string> as_user(uid_t uid, const std::function<std::vector<std::string>()>& claims) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            text = "could not become the other user\n";
        } else {
            for (const auto& line : claims()) text += line + "\n";
        }
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string message_of(const Result<InstanceMark>& r) { return r ? std::string() : r.error().message; }

TEST(Claims, ASecondUserOfTheRootTakesClaimsOfTheirOwn) {
    const uid_t other = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to act as a second user";
    // Root in a user namespace that maps no other user cannot become one.
    if (!as_user(other, [] { return std::vector<std::string>{}; }).empty())
        GTEST_SKIP() << "cannot take on another user's identity here";
    // The lock folder made by the first claim (under a strict umask), or left by an earlier run
    // under another mode.
    for (const bool earlier : {false, true}) {
        TempDir dir;
        // A root that another user may write, as a shared game folder is.
        const fs::path root = dir / "root";
        dir.write("root/versions/A/A.json", "{}");
        for (const auto& p : {dir.path(), root, root / "versions"}) fs::permissions(p, fs::perms::all);
        if (earlier) fs::permissions(dir.mkdir("root/versions/.quarn-locks"), fs::perms(0755));
        // A run as another user first (root here) made A's lock file; its claim is still held.
        const mode_t umask = ::umask(077);
        auto held = use_instance(root, "A");
        ::umask(umask);
        ASSERT_TRUE(held) << held.error().message;
        struct stat st {};
        ASSERT_EQ(::stat((root / "versions/.quarn-locks").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 01777u) << "the lock folder is open to every user of the root, and sticky";

        const auto answers = as_user(other, [&] {
            return std::vector<std::string>{
                message_of(use_instance(root, "B", MarkKind::install)),  // no lock file yet
                message_of(use_instance(root, "A", MarkKind::launch)),   // the other user's file
                message_of(change_instance(root, "A")),
            };
        });
        EXPECT_EQ(answers, (std::vector<std::string>{"", "", "实例「A」正在安装、补全或运行，请稍后再试"})) << earlier;

        // And the other way round: the second user's lock file serves the first, and holds.
        ASSERT_TRUE(change_instance(root, "B")) << "the lock file the other user made is readable";
        ASSERT_EQ(::stat(lock_file(root / "versions/B", ".lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
    }
}

}  // namespace
}  // namespace quarn::install
