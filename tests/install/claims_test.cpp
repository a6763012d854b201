// Claims on instances (marks on their folders) as a shared game folder meets them: roots that
// reach one folder through links, names that are not folders, a second user of the root, a folder
// on a read-only disk or of another user, a root that is not there.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/commands.hpp"
#include "install/instance_claim.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "support/held_lock.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util/paths.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::as_user;
using test::in_child;
using test::TempDir;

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

TEST(Claims, ANameThatIsNoFolderIsRefusedAtOnce) {
    TempDir root;
    root.write("versions/B/B.json", "{}");
    root.write("versions/Dead/" + std::string(kImportMarker), "");
    // FIFOs where instance folders belong: an open that waited for a writer would hang the claim.
    const fs::path a = root / "versions/A", pack = root / "versions/Pack";
    for (const auto& fifo : {a, pack}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
    const std::vector<fs::path> fifos{a, pack};

    const std::string refused_a = "无法锁定实例「A」：无法使用 " + a.string() + "（不是文件夹）";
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
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(a)));
    EXPECT_TRUE(use_instance(root.path(), "B", MarkKind::install));

    // An import whose first name is held by something it cannot use (a FIFO, a link that leads
    // to nothing) takes the next name; the sweep of killed imports answers too.
    fs::create_symlink(root / "nowhere", root / "versions/Pack (2)");
    auto [claimed, waited] = without_waiting(fifos, [&] { return claim_new_instance(game_root(root.path()), "Pack"); });
    EXPECT_FALSE(waited);
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->name(), "Pack (3)");
    EXPECT_FALSE(fs::exists(root / "versions/Dead")) << "a killed import holds no mark";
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

    // Claims leave nothing that lists, by either root.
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
    // An installation makes the folders; one that ends with nothing in them takes them away again.
    {
        auto installing = use_instance(missing, "v1", MarkKind::install);
        ASSERT_TRUE(installing) << installing.error().message;
        EXPECT_TRUE(fs::is_directory(missing / "versions/v1"));
        EXPECT_EQ(change_instance(missing, "v1").error().message, "实例「v1」正在安装、补全或运行，请稍后再试");
    }
    EXPECT_FALSE(fs::exists(missing));
    {
        auto installing = use_instance(missing, "v1", MarkKind::install);
        ASSERT_TRUE(installing);
        dir.write("mistyped/versions/v1/v1.json", "{}");
    }
    EXPECT_TRUE(fs::exists(missing / "versions/v1/v1.json")) << "what an installation wrote stays";
    // Another mark on an instance folder that is not there holds nothing and makes nothing.
    for (const MarkKind kind : {MarkKind::use, MarkKind::launch, MarkKind::change}) {
        auto r = kind == MarkKind::change ? change_instance(missing, "v2") : use_instance(missing, "v2", kind);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->holds());
    }
    EXPECT_EQ(test::entry_names(missing / "versions"), std::vector<std::string>{"v1"});
    EXPECT_EQ(delete_instance(missing.string(), "v2").error().message,
              "删除失败（游戏是否仍在运行？）: " + system_error_text(ENOENT));
}

// An installation that made its instance folder takes it away when it ends with nothing in it,
// but never while another installation holds it: in this process or in another.
TEST(Claims, AnEndingInstallationLeavesAFolderAnotherStillHolds) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "held by another process" : "held in this process");
        TempDir dir;
        const fs::path root = dir / "root", folder = root / "versions/v1";
        std::optional<InstanceMark> first(use_instance(root, "v1", MarkKind::install).value());
        ASSERT_TRUE(fs::is_directory(folder));
        std::optional<InstanceMark> second;
        std::optional<test::HeldLock> other;
        if (elsewhere) {
            other.emplace(folder, LOCK_SH);  // as another process's installation holds it
            ASSERT_TRUE(other->held());
        } else {
            second.emplace(use_instance(root, "v1", MarkKind::install).value());
            ASSERT_TRUE(second->holds());
        }
        struct stat held {};
        ASSERT_EQ(::stat(folder.c_str(), &held), 0);
        first.reset();
        struct stat after {};
        EXPECT_EQ(::stat(folder.c_str(), &after), 0) << "the folder went while another installation held it";
        EXPECT_EQ(after.st_ino, held.st_ino);
    }
}

std::string message_of(const Result<InstanceMark>& r) { return r ? std::string() : r.error().message; }

std::string busy(std::string_view id) { return "实例「" + std::string(id) + "」正在安装、补全或运行，请稍后再试"; }

TEST(Claims, ASecondUserOfTheRootTakesClaimsOfTheirOwn) {
    const uid_t other = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to act as a second user";
    // Root in a user namespace that maps no other user cannot become one.
    if (!as_user(other, [] { return std::vector<std::string>{}; }).empty())
        GTEST_SKIP() << "cannot take on another user's identity here";
    TempDir dir;
    // A root that another user may write, as a shared game folder is, with an instance linked
    // into a folder of the first user's that the other may only read.
    const fs::path root = dir / "root", mine = dir / "mine";
    dir.write("root/versions/A/A.json", "{}");
    dir.write("mine/L/L.json", "{}");
    for (const auto& p : {dir.path(), root, root / "versions"}) fs::permissions(p, fs::perms::all);
    fs::permissions(mine, fs::perms(0755));
    fs::create_directory_symlink(mine / "L", root / "versions/L");
    const auto mine_before = test::tree(mine);
    auto held = use_instance(root, "A");
    ASSERT_TRUE(held) << held.error().message;

    const auto answers = as_user(other, [&] {
        std::vector<std::string> out;
        {
            auto installing = use_instance(root, "B", MarkKind::install);  // a new instance of their own
            out.push_back(message_of(installing));
            out.push_back(std::to_string(fs::is_directory(root / "versions/B")));
        }
        out.push_back(message_of(use_instance(root, "A", MarkKind::launch)));  // in use by the first user
        out.push_back(message_of(change_instance(root, "A")));
        out.push_back(message_of(use_instance(root, "L", MarkKind::launch)));  // in a folder they cannot write
        out.push_back(message_of(change_instance(root, "L")));
        return out;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"", "1", "", busy("A"), "", ""}));
    EXPECT_EQ(test::tree(mine), mine_before) << "nothing was made in the first user's folder";
    EXPECT_FALSE(fs::exists(root / "versions/B")) << "the other user's empty new folder went with their claim";
}

// Claims on an instance linked outside the game folder (a folder of the owner's, a read-only
// disk) change nothing there and make nothing there; the instance starts all the same.
TEST(Claims, AnInstanceLinkedOutsideTheGameFolderIsClaimedWithoutWritingThere) {
    TempDir dir;
    const fs::path root = dir / "root", outside = dir / "outside";
    dir.write("root/versions/A/A.json", "{}");
    dir.write("outside/L/L.json", "{}");
    fs::permissions(outside, fs::perms(0700));
    fs::create_directory_symlink(outside / "L", root / "versions/L");
    const auto before = test::tree(outside);
    for (const MarkKind kind : {MarkKind::use, MarkKind::install, MarkKind::launch, MarkKind::change}) {
        auto r = kind == MarkKind::change ? change_instance(root, "L") : use_instance(root, "L", kind);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->holds());
    }
    {
        auto installing = use_instance(root, "L", MarkKind::install);
        EXPECT_EQ(use_instance(root, "L", MarkKind::launch).error().message, "实例「L」还在安装或导入，完成后才能启动");
    }
    EXPECT_EQ(test::tree(outside), before);
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0700));

    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to mount a read-only folder";
    // An instance linked into a folder that is read-only, in a mount namespace of the child's own.
    const fs::path ro = dir / "ro";
    dir.write("ro/R/R.json", "{}");
    fs::create_directory_symlink(ro / "R", root / "versions/R");
    const auto answers = in_child(
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return "no mount";
            if (::mkdir((ro / "probe").c_str(), 0700) == 0 || errno != EROFS) return "not read-only";
            return {};
        },
        [&] {
            std::vector<std::string> out;
            auto launching = use_instance(root, "R", MarkKind::launch);
            out.push_back(message_of(launching));
            out.push_back(message_of(change_instance(root, "R")));
            return out;
        });
    if (answers == std::vector<std::string>{"no mount"}) GTEST_SKIP() << "cannot mount a read-only folder here";
    EXPECT_EQ(answers, (std::vector<std::string>{"", busy("R")}));
    EXPECT_EQ(test::entry_names(ro), std::vector<std::string>{"R"});
}

}  // namespace
}  // namespace quarn::install

// Another user who shares the game folder swaps a folder the program has just made for a link to
// a folder of the owner's, before anything else is done with it: every mkdir of this test program
// comes here, and while armed, each folder made right inside `swap_parent` is replaced by such a
// link at once.
namespace {
std::atomic<bool> swap_armed{false};
std::string swap_parent, swap_target;
}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    const int made = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
    if (made == 0 && swap_armed.load() && std::filesystem::path(path).parent_path() == swap_parent) {
        const int err = errno;
        ::syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR);
        ::symlink(swap_target.c_str(), path);
        errno = err;
    }
    return made;
}

namespace quarn::install {
namespace {

TEST(Claims, NoModeChangeReachesALinkSwappedInForAFolderJustMade) {
    TempDir dir;
    dir.write("root/versions/A/A.json", "{}");
    const fs::path victim = dir.mkdir("victim");
    fs::permissions(victim, fs::perms(0700));
    swap_parent = (dir / "root/versions").string();
    swap_target = victim.string();
    swap_armed = true;
    {
        auto a = use_instance(dir / "root", "A");
        auto fresh = use_instance(dir / "root", "New", MarkKind::install);
    }
    swap_armed = false;
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0700)) << "a claim changed the mode of what a link led to";
    EXPECT_TRUE(test::entry_names(victim).empty());
}

}  // namespace
}  // namespace quarn::install
