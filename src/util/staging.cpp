/*
 * Makes uniquely named scratch folders inside a parent, each held open and locked through a
 * descriptor while it lives, then renames one into place under the first free name. A folder never
 * placed is removed with its contents when its StagingFolder is destroyed. `sweep_stale_staging`
 * removes leftover staging folders whose lock nobody holds, so live folders survive a sweep.
 */
#include "util/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rename.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".quarn-staging-";

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

bool is_staging_name(std::string_view name) {
    // A staging name is the prefix followed by exactly 12 hex digits; anything else in the parent
    // is never swept.
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 12) return false;
    return all_hex_digits(name.substr(kPrefix.size()), true);
}

Result<StagingFolder> StagingFolder::create(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(parent) + ": " + system_error_text(ec.value()));
    for (int attempt = 0;; ++attempt) {
        fs::path p = parent / (std::string(kPrefix) + random_hex12());
        if (::mkdir(p.c_str(), 0755) != 0) {
            // An existing name is retried with a fresh random one; after 17 attempts, or on any
            // other error, creation fails.
            if (errno != EEXIST || attempt > 16) return fail("无法创建文件夹 " + path_text(p) + ": " + system_error_text(errno));
            continue;
        }
        // A sweep that comes between the mkdir and the lock may remove the folder (before the open
        // or after it): start again under a new name.
        const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // ENOENT here means a sweep removed the new folder first, so a new name is tried.
        if (fd < 0 && errno == ENOENT && attempt <= 16) continue;
        if (fd < 0) return fail("无法创建文件夹 " + path_text(p) + ": " + system_error_text(errno));
        // Held until the folder is placed or removed; a lock someone else keeps on it is never
        // waited for.
        if (!lock_if_still_named(fd)) {
            // The folder is unlocked and unusable, so it is dropped and a new name tried, within
            // the same 17-attempt limit.
            drop_if_still_named(p, fd);
            ::close(fd);
            if (attempt <= 16) continue;
            return fail("无法锁定文件夹 " + path_text(p) + "（它被其他程序锁定）");
        }
        return StagingFolder(std::move(p), fd);
    }
}

StagingFolder::StagingFolder(StagingFolder&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    o.path_.clear();
    o.fd_ = -1;
}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) remove_tree(path_);
    if (fd_ >= 0) ::close(fd_);
}

Result<bool> StagingFolder::place_as(std::string_view name) {
    if (path_.empty()) return fail("暂存文件夹已移走");
    const fs::path target = QUARN_TRY(safe_join(path_.parent_path(), name));
    const std::error_code ec = platform::rename_no_replace(path_, target);
    // A taken name is not an error: `false` lets `place` try its next candidate.
    if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) return false;
    if (ec) return fail("无法移动文件夹到 " + path_text(target) + ": " + system_error_text(ec.value()));
    // Clearing the path keeps the destructor from deleting the placed folder; closing the
    // descriptor releases the lock.
    path_.clear();
    ::close(std::exchange(fd_, -1));
    return true;
}

Result<std::string> StagingFolder::place(const std::function<std::string(int)>& candidate) {
    // Names are asked for n = 0 to 99,999, and the first free one is returned.
    for (int n = 0; n < 100'000; ++n) {
        std::string name = candidate(n);
        if (QUARN_TRY(place_as(name))) return name;
    }
    return fail("找不到可用的名称：" + candidate(0));
}

void sweep_stale_staging(const fs::path& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_staging_name(it->path().filename().native())) continue;
        const fs::path& p = it->path();
        const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A writer that is alive holds the lock; one that was killed has let it go.
        struct stat held, named;
        // Removed only when the lock is free at once and the locked descriptor is still the folder
        // named `p` (same inode and device), so a folder recreated under that name is left alone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev && S_ISDIR(held.st_mode))
            remove_tree(p);
        ::close(fd);
    }
}

}  // namespace quarn
