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
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Marks by instance folder (its device and inode, so every path that leads to it is one).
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

// How many times a folder that goes or is replaced between its opening and its lock is tried.
constexpr int kOpenTries = 8;

Error lock_refused(std::string_view id, const fs::path& what, std::string_view why) {
    return Error{"无法锁定实例「" + std::string(id) + "」：无法使用 " + path_text(what) + "（" + std::string(why) + "）",
                 ErrorKind::refused};
}

// The reason for an errno of an open that wants a folder.
std::string open_reason(int err) { return err == ENOTDIR ? std::string("不是文件夹") : system_error_text(err); }

// The folder `folder`, links followed, opened for its locks: read-only, so a folder on a
// read-only disk or one this user may only read takes locks all the same, and without waiting
// (a FIFO under its name is no folder and is refused at once). -1 with errno set when it fails.
int open_folder(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// Takes the flock without waiting: false when another holder's lock conflicts.
Result<bool> take_lock(int fd, int how, std::string_view id) {
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR)
            return fail("无法锁定实例「" + std::string(id) + "」：" + system_error_text(errno), ErrorKind::refused);
    }
}

// The installation's record lock on the folder (`F_OFD_SETLK` a read lock), or whether one is
// held (`F_OFD_GETLK`, true when a write lock would conflict).
Result<bool> install_lock(int fd, int cmd, std::string_view id) {
    struct flock range {};
    range.l_whence = SEEK_SET;
    range.l_type = cmd == F_OFD_SETLK ? F_RDLCK : F_WRLCK;
    int r;
    while ((r = ::fcntl(fd, cmd, &range)) != 0 && errno == EINTR) {
    }
    if (r != 0) return fail("无法锁定实例「" + std::string(id) + "」：" + system_error_text(errno), ErrorKind::refused);
    return cmd == F_OFD_GETLK && range.l_type != F_UNLCK;
}

// Makes `folder` and the folders above it that are missing, noting in `made` (innermost first)
// each one this call made. A name that is there already is left as it is.
// Messages: "无法创建文件夹 {folder}: {reason}" (kind `refused`), and a refused lock for a link
// that leads to nothing.
Result<void> make_folder(const fs::path& folder, std::string_view id, std::vector<fs::path>& made) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        if (!p.has_relative_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) made.insert(made.begin(), *it);
        else if (errno != EEXIST)
            return fail("无法创建文件夹 " + path_text(*it) + ": " + system_error_text(errno), ErrorKind::refused);
    }
    // A link there that leads to nothing can be neither opened nor made.
    if (std::error_code st; fs::is_symlink(fs::symlink_status(folder, st)) && !fs::exists(fs::status(folder, st)))
        return std::unexpected(lock_refused(id, folder, "符号链接指向不存在的位置"));
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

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
    if (fd_ >= 0 && !made_.empty()) {
        // An installation that made its folder and put nothing in it takes it away again, with
        // the empty folders above it that it made, unless someone else holds the folder too.
        struct stat held {}, named {};
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &held) == 0 && ::lstat(made_[0].c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            for (const auto& p : made_)
                if (::rmdir(p.c_str()) != 0) break;
    }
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

namespace {

// Takes the marks of `kind` on the open folder `dir` that `folder` names and answers their key in
// this process's table, once `folder` is checked to still lead to it after the lock: nullopt when
// it no longer does (removed or replaced meanwhile).
Result<std::optional<std::string>> mark_folder(const Fd& dir, const fs::path& folder, std::string_view id,
                                               MarkKind kind) {
    const std::string who = "实例「" + std::string(id) + "」";
    const auto in_use = [&] { return fail(who + "正在安装、补全或运行，请稍后再试"); };
    const auto changing = [&] { return fail(who + "正在被删除或重命名"); };
    const auto installing = [&] { return fail(who + "还在安装或导入，完成后才能启动"); };
    const bool change = kind == MarkKind::change;
    // What this process already holds; the folder's locks then decide for every process.
    const auto conflict = [&](const MarkTable& t, const std::string& key) -> Result<void> {
        auto it = t.marks.find(key);
        if (it == t.marks.end()) return {};
        if (it->second.change) return change ? in_use() : changing();
        if (change) return in_use();
        if (kind == MarkKind::launch && it->second.installs > 0) return installing();
        return {};
    };

    struct stat held {};
    if (::fstat(dir.fd, &held) != 0) return std::unexpected(lock_refused(id, folder, system_error_text(errno)));
    std::string key = std::to_string(held.st_dev) + ":" + std::to_string(held.st_ino);
    auto& t = marks();
    {
        std::lock_guard lock(t.mutex);
        QUARN_TRY(conflict(t, key));
    }
    if (!QUARN_TRY(take_lock(dir.fd, change ? LOCK_EX : LOCK_SH, id))) return change ? in_use() : changing();
    // Removed or renamed between the open and the lock (by whoever held it): the name is
    // looked up again.
    struct stat named {};
    if (::stat(folder.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return std::optional<std::string>();
    if (kind == MarkKind::install) QUARN_TRY(install_lock(dir.fd, F_OFD_SETLK, id));
    if (kind == MarkKind::launch && QUARN_TRY(install_lock(dir.fd, F_OFD_GETLK, id))) return installing();

    std::lock_guard lock(t.mutex);
    QUARN_TRY(conflict(t, key));
    MarkCount& n = t.marks[key];
    if (change) n.change = true;
    else ++n.uses;
    if (kind == MarkKind::install) ++n.installs;
    return std::optional<std::string>(std::move(key));
}

}  // namespace

Result<InstanceMark> take_mark(const fs::path& root, std::string_view id, MarkKind kind) {
    std::error_code ec;
    const fs::path folder = meta::version_dir(fs::absolute(root, ec), id).lexically_normal();
    std::vector<fs::path> made;
    for (int tries = 0; tries < kOpenTries; ++tries) {
        Fd dir{open_folder(folder)};
        if (dir.fd < 0 && errno != ENOENT) return std::unexpected(lock_refused(id, folder, open_reason(errno)));
        if (dir.fd < 0) {
            // Only an installation makes what is not there.
            if (kind != MarkKind::install) {
                if (!fs::is_directory(folder.parent_path(), ec))
                    return fail("实例「" + std::string(id) + "」不存在，请刷新实例列表后重试", ErrorKind::not_found);
                return InstanceMark({}, kind, -1, {});
            }
            QUARN_TRY(make_folder(folder, id, made));
            continue;
        }
        if (auto key = QUARN_TRY(mark_folder(dir, folder, id, kind)))
            return InstanceMark(std::move(*key), kind, dir.release(), std::move(made));
    }
    return std::unexpected(lock_refused(id, folder, "文件夹在锁定时不断被移走或替换"));
}

Result<InstanceMark> mark_new_folder(const fs::path& folder, std::string_view id) {
    Fd dir{open_folder(folder)};
    if (dir.fd < 0) return std::unexpected(lock_refused(id, folder, open_reason(errno)));
    auto key = QUARN_TRY(mark_folder(dir, folder, id, MarkKind::install));
    if (!key) return std::unexpected(lock_refused(id, folder, "文件夹在锁定时被移走"));
    return InstanceMark(std::move(*key), MarkKind::install, dir.release(), {});
}

Result<InstanceMark> use_instance(const fs::path& root, std::string_view id, MarkKind kind) {
    return take_mark(root, id, kind == MarkKind::change ? MarkKind::use : kind);
}

Result<InstanceMark> change_instance(const fs::path& root, std::string_view id) {
    return take_mark(root, id, MarkKind::change);
}

}  // namespace quarn::install
