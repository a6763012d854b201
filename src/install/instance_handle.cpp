#include "install/instance_handle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <mutex>
#include <system_error>

#include "game/game_dir.hpp"
#include "install/instances.hpp"
#include "meta/version_json.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Marks by lock file: the lock folder (its device and inode, so every path that leads to it
// is one) and the instance folder's real name.
struct MarkCount {
    int uses = 0;      // installations included
    int installs = 0;
    bool change = false;
};
struct MarkTable {
    std::mutex mutex;
    std::map<std::string, MarkCount> marks;
};

MarkTable& marks() {
    static MarkTable* t = new MarkTable;  // marks may be dropped by detached workers at exit
    return *t;
}

constexpr std::string_view kLockFolder = ".quarn-locks";

// How many times a lock file that appears and goes again between two opens is tried.
constexpr int kOpenTries = 8;

Error lock_refused(std::string_view id, const fs::path& what, std::string_view why) {
    return Error{"无法锁定实例「" + std::string(id) + "」：无法使用 " + path_text(what) + "（" + std::string(why) + "）",
                 ErrorKind::refused};
}

// The reason for an errno of an open that refuses links and waits for nothing.
std::string open_reason(int err, std::string_view not_what) {
    return err == ELOOP ? std::string(not_what) : system_error_text(err);
}

// The folder that holds the instance folder's claims: beside the folder the instance really is
// (links resolved, so two roots that share their versions folder through a link, or a root whose
// instance folder is a link, find the same one), in its hidden folder ".quarn-locks". The folder
// is sticky and writable by everyone, as the system's temporary folder is, whatever the umask of
// the process that made it: every user who may write the game folder takes claims of their own
// in it, and none removes another's lock files. Only an installation makes the folders above it
// (a new root); any other claim on a folder whose parent is not there is refused.
Result<int> open_lock_folder(const fs::path& parent, std::string_view id, bool make_parent) {
    const fs::path folder = parent / kLockFolder;
    std::error_code ec;
    if (make_parent) {
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(lock_refused(id, folder, system_error_text(ec.value())));
    } else if (!fs::is_directory(parent, ec)) {
        return fail("实例「" + std::string(id) + "」不存在，请刷新实例列表后重试", ErrorKind::not_found);
    }
    if (::mkdir(folder.c_str(), 0700) == 0) (void)::chmod(folder.c_str(), 01777);
    else if (errno != EEXIST) return std::unexpected(lock_refused(id, folder, system_error_text(errno)));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::unexpected(lock_refused(id, folder, open_reason(errno, "不是文件夹")));
    // A folder this user made earlier under another mode (a run under a strict umask) is opened
    // up to the others.
    if (struct stat st {}; ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 01777)
        (void)::fchmod(dir, 01777);
    return dir;
}

// The lock file `name` in the lock folder, opened (made when missing) without waiting: a FIFO
// or a device under its name would hold a blocking open until someone wrote to it, so anything
// but a regular file is refused. A file that is there is opened as it is (never with O_CREAT,
// which the system refuses for another user's file in a sticky folder where protected_regular is
// set); one that is made is readable by every user, whatever the umask, so another user can
// take a lock on it too.
Result<int> open_lock_file(int dir, const fs::path& folder, std::string_view id, const std::string& name) {
    const fs::path path = folder / name;
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int tries = 0;; ++tries) {
        int fd = ::openat(dir, name.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) (void)::fchmod(fd, 0644);
            else if (errno == EEXIST && tries < kOpenTries) continue;
        }
        if (fd < 0) return std::unexpected(lock_refused(id, path, open_reason(errno, "不是普通文件")));
        struct stat st {};
        const bool stated = ::fstat(fd, &st) == 0;
        const int err = errno;
        if (stated && S_ISREG(st.st_mode)) return fd;
        ::close(fd);
        return std::unexpected(lock_refused(id, path, stated ? "不是普通文件" : system_error_text(err)));
    }
}

// Takes the lock without waiting: false when another holder's lock conflicts.
Result<bool> take_lock(int fd, int how, std::string_view id) {
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR)
            return fail("无法锁定实例「" + std::string(id) + "」：" + system_error_text(errno), ErrorKind::refused);
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// The folder version `id` of `root` really is: links resolved as far as the path exists, the
// rest as named.
fs::path real_instance_folder(const fs::path& root, std::string_view id) {
    std::error_code ec;
    const fs::path folder = meta::version_dir(fs::absolute(root, ec), id).lexically_normal();
    fs::path real = fs::weakly_canonical(folder, ec);
    return ec ? folder : real;
}

// Folders of the system's own file systems, where no file can be kept (/proc, /sys, …).
bool on_system_fs(const fs::path& p) {
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x9fa0:      // proc
        case 0x62656572:  // sysfs
        case 0x1cd1:      // devpts
        case 0x27e0eb:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x64626720:  // debugfs
        case 0x73636673:  // securityfs
        case 0x6e736673:  // nsfs
        case 0x74726163:  // tracefs
        case 0xcafe4a11:  // bpf
            return true;
        default: return false;
    }
}

// Why a folder cannot hold a game, or nothing: the folder or a folder above it is a file, it lies
// on one of the system's own file systems, or (`for_writing`) the nearest folder that exists
// cannot be written.
std::optional<std::string> unusable_root(const fs::path& root, bool for_writing) {
    fs::path existing = root;
    std::error_code ec;
    for (;;) {
        const auto st = fs::status(existing, ec);
        if (fs::exists(st)) {
            if (!fs::is_directory(st))
                return existing == root ? std::string("这是一个文件，不是文件夹")
                                        : "路径中的「" + path_text(existing.filename()) + "」是一个文件，不是文件夹";
            break;
        }
        if (!existing.has_relative_path()) return std::nullopt;
        existing = existing.parent_path();
    }
    if (on_system_fs(existing)) return std::string("这是系统的虚拟文件夹，不能保存游戏文件");
    if (for_writing && ::access(existing.c_str(), W_OK | X_OK) != 0) return "无法写入（" + system_error_text(errno) + "）";
    return std::nullopt;
}

}  // namespace

Result<GameRoot> open_root(std::string_view text, RootUse use) {
    QUARN_TRY(check_no_control_chars(text));
    if (text.empty()) return fail("游戏目录不能为空");
    std::error_code ec;
    GameRoot root;
    root.path_ = fs::absolute(fs::path(text), ec).lexically_normal();
    if (ec) return fail("不能把此文件夹用作游戏目录：" + std::string(text));
    if (root.path_.has_relative_path() && root.path_.filename().empty()) root.path_ = root.path_.parent_path();
    if (is_protected_folder(root.path_)) return fail("不能把此文件夹用作游戏目录：" + std::string(text));
    if (auto why = unusable_root(root.path_, use != RootUse::read))
        return fail("不能把此文件夹用作游戏目录：" + std::string(text) + "（" + *why + "）", ErrorKind::refused);
    if (use == RootUse::existing && !fs::is_directory(root.path_ / "versions", ec))
        return fail("不是游戏目录（找不到 versions 文件夹）：" + std::string(text));
    if (use == RootUse::content && !fs::is_directory(root.path_, ec))
        return fail("游戏目录不存在：" + std::string(text), ErrorKind::not_found);
    return root;
}

Result<fs::path> GameRoot::folder(std::string_view rel) const {
    fs::path p = QUARN_TRY(safe_join(path_, rel));
    QUARN_TRY(check_contained(path_, p));
    return p;
}

fs::path InstanceHandle::document() const { return folder_ / (id_ + ".json"); }

bool InstanceHandle::installed() const { return exists_no_follow(document()); }

Result<fs::path> InstanceHandle::game_folder(std::string_view rel) const {
    fs::path p = QUARN_TRY(safe_join(game_dir_, rel));
    QUARN_TRY(check_contained(root_.path(), p));
    return p;
}

Result<InstanceHandle> open_instance(const GameRoot& root, std::string_view id, std::string_view isolation) {
    QUARN_TRY(validate_instance_name(id));
    InstanceHandle h;
    h.root_ = root;
    h.id_ = std::string(id);
    h.folder_ = meta::version_dir(root.path(), id);
    QUARN_TRY(check_contained(root.path(), h.folder_));
    h.game_dir_ = resolve_game_dir(root.path(), id, isolation);
    QUARN_TRY(check_contained(root.path(), h.game_dir_));
    return h;
}

Result<UsedInstance> open_instance_in_use(const GameRoot& root, std::string_view id, std::string_view isolation,
                                          MarkKind kind) {
    InstanceHandle instance = QUARN_TRY(open_instance(root, id, isolation));
    InstanceMark mark = QUARN_TRY(use_instance(root.path(), id, kind));
    return UsedInstance{std::move(instance), std::move(mark)};
}

InstanceMark::~InstanceMark() {
    if (install_fd_ >= 0) ::close(install_fd_);
    if (fd_ >= 0) ::close(fd_);
    if (key_.empty()) return;
    auto& t = marks();
    std::lock_guard lock(t.mutex);
    auto it = t.marks.find(key_);
    if (it == t.marks.end()) return;
    MarkCount& n = it->second;
    if (kind_ == Kind::change) n.change = false;
    else --n.uses;
    if (kind_ == Kind::install) --n.installs;
    if (!n.change && n.uses <= 0) t.marks.erase(it);
}

Result<InstanceMark> take_mark(const fs::path& root, std::string_view id, MarkKind kind) {
    const std::string who = "实例「" + std::string(id) + "」";
    const auto in_use = [&] { return fail(who + "正在安装、补全或运行，请稍后再试"); };
    const auto changing = [&] { return fail(who + "正在被删除或重命名"); };
    const auto installing = [&] { return fail(who + "还在安装或导入，完成后才能启动"); };
    const bool change = kind == MarkKind::change;
    // What this process already holds; the lock files then decide for every process.
    const auto conflict = [&](const MarkTable& t, const std::string& key) -> Result<void> {
        auto it = t.marks.find(key);
        if (it == t.marks.end()) return {};
        if (it->second.change) return change ? in_use() : changing();
        if (change) return in_use();
        if (kind == MarkKind::launch && it->second.installs > 0) return installing();
        return {};
    };

    // No lock of the process is held while files are opened: an open may be slow.
    const fs::path real = real_instance_folder(root, id);
    const std::string name = real.filename().native();
    if (name == kLockFolder) return fail("无法锁定实例「" + std::string(id) + "」：这是保存锁文件的文件夹", ErrorKind::refused);
    const fs::path folder = real.parent_path() / kLockFolder;
    Fd dir{QUARN_TRY(open_lock_folder(real.parent_path(), id, kind == MarkKind::install))};
    struct stat held {};
    if (::fstat(dir.fd, &held) != 0) return std::unexpected(lock_refused(id, folder, system_error_text(errno)));
    const std::string base = sha1_hex(name);
    std::string key = std::to_string(held.st_dev) + ":" + std::to_string(held.st_ino) + "/" + base;
    auto& t = marks();
    {
        std::lock_guard lock(t.mutex);
        QUARN_TRY(conflict(t, key));
    }

    Fd fd{QUARN_TRY(open_lock_file(dir.fd, folder, id, base + ".lock"))};
    if (!QUARN_TRY(take_lock(fd.fd, change ? LOCK_EX : LOCK_SH, id))) return change ? in_use() : changing();
    Fd install_fd;
    if (kind == MarkKind::install || kind == MarkKind::launch) {
        install_fd.fd = QUARN_TRY(open_lock_file(dir.fd, folder, id, base + ".install"));
        // An installation holds a read lock on the whole file (record locks, apart from the
        // flocks above, owned by the open file); a launch only asks whether any is held.
        struct flock range {};
        range.l_whence = SEEK_SET;
        range.l_type = kind == MarkKind::install ? F_RDLCK : F_WRLCK;
        const int cmd = kind == MarkKind::install ? F_OFD_SETLK : F_OFD_GETLK;
        int r;
        while ((r = ::fcntl(install_fd.fd, cmd, &range)) != 0 && errno == EINTR) {
        }
        if (r != 0)
            return fail("无法锁定实例「" + std::string(id) + "」：" + system_error_text(errno), ErrorKind::refused);
        if (kind == MarkKind::launch) {
            if (range.l_type != F_UNLCK) return installing();
            ::close(install_fd.release());
        }
    }

    std::lock_guard lock(t.mutex);
    QUARN_TRY(conflict(t, key));
    MarkCount& n = t.marks[key];
    if (change) n.change = true;
    else ++n.uses;
    if (kind == MarkKind::install) ++n.installs;
    return InstanceMark(std::move(key), kind, fd.release(), install_fd.release());
}

Result<InstanceMark> use_instance(const fs::path& root, std::string_view id, MarkKind kind) {
    return take_mark(root, id, kind == MarkKind::change ? MarkKind::use : kind);
}

Result<InstanceMark> change_instance(const fs::path& root, std::string_view id) {
    return take_mark(root, id, MarkKind::change);
}

}  // namespace quarn::install
