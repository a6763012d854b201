#include "install/instance_handle.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <map>
#include <optional>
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
struct MarkTable {
    std::mutex mutex;
    std::map<std::string, int> uses;  // -1: being changed; n > 0: n uses
};

MarkTable& marks() {
    static MarkTable* t = new MarkTable;  // marks may be dropped by detached workers at exit
    return *t;
}

// The lock files live outside every game root (a command refused or a read-only root leaves
// no trace there): in the user's runtime folder, else in a folder of the user's own under
// /tmp. Nothing when that folder is missing and cannot be made, or is not the user's own.
std::optional<fs::path> lock_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = runtime && *runtime == '/' ? fs::path(runtime) / "quarn-locks"
                                                       : fs::path("/tmp") / ("quarn-locks-" + std::to_string(::getuid()));
    (void)::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    return folder;
}

// The lock file of a mark key (root and version id), opened (made when missing), else -1.
int open_lock_file(const std::string& key) {
    const auto folder = lock_folder();
    if (!folder) return -1;
    return ::open((*folder / (sha1_hex(key) + ".lock")).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Takes the lock without waiting: false when another holder's lock conflicts.
bool take_lock(int fd, bool exclusive) {
    if (fd < 0) return true;
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
        if (errno != EINTR) return errno != EWOULDBLOCK;
    }
}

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

Result<UsedInstance> open_instance_in_use(std::string_view root_text, std::string_view id, std::string_view isolation) {
    const GameRoot root = QUARN_TRY(open_root(root_text, RootUse::game));
    InstanceHandle instance = QUARN_TRY(open_instance(root, id, isolation));
    InstanceMark mark = QUARN_TRY(use_instance(root.path(), id));
    return UsedInstance{std::move(instance), std::move(mark)};
}

InstanceMark::~InstanceMark() {
    if (fd_ >= 0) ::close(fd_);
    if (key_.empty()) return;
    auto& t = marks();
    std::lock_guard lock(t.mutex);
    auto it = t.uses.find(key_);
    if (it == t.uses.end()) return;
    if (change_ || --it->second == 0) t.uses.erase(it);
}

Result<InstanceMark> use_instance(const fs::path& root, std::string_view id) {
    std::string key = mark_key(root, id);
    auto& t = marks();
    std::lock_guard lock(t.mutex);
    int& n = t.uses[key];
    const auto refused = [&] { return fail("实例「" + std::string(id) + "」正在被删除或重命名"); };
    if (n < 0) return refused();
    const int fd = open_lock_file(key);
    if (!take_lock(fd, false)) {
        ::close(fd);
        if (n == 0) t.uses.erase(key);
        return refused();
    }
    ++n;
    return InstanceMark(std::move(key), false, fd);
}

Result<InstanceMark> change_instance(const fs::path& root, std::string_view id) {
    std::string key = mark_key(root, id);
    auto& t = marks();
    std::lock_guard lock(t.mutex);
    const auto refused = [&] { return fail("实例「" + std::string(id) + "」正在安装、补全或运行，请稍后再试"); };
    auto [it, fresh] = t.uses.try_emplace(key, -1);
    if (!fresh) return refused();
    const int fd = open_lock_file(key);
    if (!take_lock(fd, true)) {
        ::close(fd);
        t.uses.erase(it);
        return refused();
    }
    return InstanceMark(std::move(key), true, fd);
}

}  // namespace quarn::install
