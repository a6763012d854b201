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

// Marks by root (links resolved) and version id.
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

// The lock files live with the game root, so every process that acts on the root finds the same
// ones, whatever its environment. The folder is made when missing; a link or a file under its
// name is refused.
Result<int> open_lock_folder(const fs::path& root, std::string_view id) {
    const fs::path folder = root / kLockFolder;
    const auto refused = [&](int err) {
        return fail("无法锁定实例「" + std::string(id) + "」：无法使用 " + path_text(folder) + "（" + system_error_text(err) + "）",
                    ErrorKind::refused);
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return refused(ec.value());
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return refused(errno);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return refused(errno == ELOOP ? ENOTDIR : errno);
    return dir;
}

// The lock file `name` in the lock folder, opened (made when missing).
Result<int> open_lock_file(int dir, const fs::path& root, std::string_view id, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("无法锁定实例「" + std::string(id) + "」：无法使用 " + path_text(root / kLockFolder / name) + "（" +
                        system_error_text(errno) + "）",
                    ErrorKind::refused);
    return fd;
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

std::string mark_key(const fs::path& root, std::string_view id) {
    std::error_code ec;
    std::string key = fs::weakly_canonical(fs::absolute(root, ec), ec).native();
    if (ec) key = root.native();
    key += '\n';
    key += id;
    return key;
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
    std::string key = mark_key(root, id);
    auto& t = marks();
    std::lock_guard lock(t.mutex);
    const std::string who = "实例「" + std::string(id) + "」";
    const auto in_use = [&] { return fail(who + "正在安装、补全或运行，请稍后再试"); };
    const auto changing = [&] { return fail(who + "正在被删除或重命名"); };
    const auto installing = [&] { return fail(who + "还在安装或导入，完成后才能启动"); };
    const bool change = kind == MarkKind::change;
    if (auto it = t.marks.find(key); it != t.marks.end()) {
        if (it->second.change) return change ? in_use() : changing();
        if (change) return in_use();
        if (kind == MarkKind::launch && it->second.installs > 0) return installing();
    }
    Fd dir{QUARN_TRY(open_lock_folder(root, id))};
    const std::string base = sha1_hex(std::string(id));
    Fd fd{QUARN_TRY(open_lock_file(dir.fd, root, id, base + ".lock"))};
    if (!QUARN_TRY(take_lock(fd.fd, change ? LOCK_EX : LOCK_SH, id))) return change ? in_use() : changing();
    Fd install_fd;
    if (kind == MarkKind::install || kind == MarkKind::launch) {
        install_fd.fd = QUARN_TRY(open_lock_file(dir.fd, root, id, base + ".install"));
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
