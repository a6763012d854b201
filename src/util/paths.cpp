#include "util/paths.hpp"

#include "platform/system_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <expected>
#include <iterator>
#include <limits>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/hash.hpp"
#include "util/text.hpp"

namespace quarn {

namespace fs = std::filesystem;

Result<fs::path> safe_join(const fs::path& base, std::string_view rel) {
    auto refuse = [&] { return fail("非法路径：" + utf8_lossy(rel)); };
    if (rel.empty() || rel.find('\0') != std::string_view::npos) return refuse();
    if (rel.front() == '/' || rel.front() == '\\') return refuse();
    if (rel.size() >= 2 && rel[1] == ':' &&
        ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')))
        return refuse();

    fs::path out = base;
    bool any = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rel.size(); ++i) {
        if (i < rel.size() && rel[i] != '/' && rel[i] != '\\') continue;
        const std::string_view part = rel.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return refuse();
        out /= std::string(part);
        any = true;
    }
    if (!any) return refuse();
    return out;
}

Result<void> check_no_control_chars(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return fail("路径或名称中含有控制字符");
    }
    return {};
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

Result<void> check_contained(const fs::path& root, const fs::path& path) {
    const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return fail("路径指向游戏目录之外：" + path_text(path));
    std::error_code ec;
    fs::path at = root;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        at /= part;
        const auto st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found) break;  // the rest does not exist yet
        if (st.type() != fs::file_type::symlink) continue;
        if (!fs::exists(fs::status(at, ec))) return fail("路径经符号链接指向不存在的位置：" + path_text(path));
    }
    return {};
}

namespace {
Error unreadable_folder(const fs::path& folder, int err) {
    return Error{"无法读取文件夹：" + path_text(folder) + "：" + system_error_text(err)};
}
// A folder that could not be opened for `err` and is not there at all: not made yet.
bool not_made_yet(const fs::path& folder, int err) {
    std::error_code st_ec;
    return err == ENOENT && fs::symlink_status(folder, st_ec).type() == fs::file_type::not_found;
}
}  // namespace

Result<std::vector<fs::directory_entry>> folder_items(const fs::path& folder) {
    const auto unreadable = [&](const std::error_code& ec) { return std::unexpected(unreadable_folder(folder, ec.value())); };
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (not_made_yet(folder, ec.value())) return std::vector<fs::directory_entry>{};
        return unreadable(ec);
    }
    std::vector<fs::directory_entry> out;
    for (const fs::directory_iterator end; it != end;) {
        out.push_back(*it);
        if (it.increment(ec); ec) return unreadable(ec);
    }
    return out;
}

Result<std::vector<platform::FolderItem>> folder_facts(const fs::path& folder) {
    auto items = platform::folder_facts(folder);
    if (items) return std::move(*items);
    if (not_made_yet(folder, items.error())) return std::vector<platform::FolderItem>{};
    return std::unexpected(unreadable_folder(folder, items.error()));
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

OpenFolder::OpenFolder(OpenFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenFolder::release() noexcept { return std::exchange(fd_, -1); }

namespace {

// The way to a folder asked for, walked part by part.
struct Way {
    const fs::path& folder;  // the folder asked for, named in messages
    int links_left = 40;     // as the system follows at most 40 links in one path

    Error unreadable(int err) const {
        return Error{"无法读取文件夹：" + path_text(folder) + "：" + system_error_text(err),
                     err == ENOENT ? ErrorKind::not_found : ErrorKind::other};
    }
};

// The text of the link `name` in the open folder `at`.
std::optional<std::string> link_text(int at, const char* name, std::size_t hint) {
    std::string text(std::max<std::size_t>(hint, 64), '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(at, name, text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        if (text.size() >= 65536) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        text.resize(text.size() * 2);
    }
}

// Walks `parts` ("/" between them) from the open folder `from` (which stays the caller's), each
// part opened without following a link but for the account's and the system's own; the folder
// reached, opened only as a place (O_PATH: a folder on the way needs no right to be listed).
// `in_link`: the parts are a link's text, where a part that is not there is a link to nothing.
Result<int> walk_parts(int from, std::string_view parts, Way& way, bool in_link) {
    int at = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return std::unexpected(way.unreadable(errno));
    const auto failed = [&](Error e) {
        ::close(at);
        return std::unexpected(std::move(e));
    };
    for (const std::string_view part : split(parts, '/')) {
        if (part.empty() || part == ".") continue;
        const std::string name(part);
        const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            ::close(at);
            at = next;
            continue;
        }
        const int err = errno;
        struct stat st {};
        if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                return failed(Error{"路径经其他账户创建的符号链接指向别处，已拒绝读取：" + path_text(way.folder), ErrorKind::refused,
                                    "the link " + name + " belongs to the account " + std::to_string(st.st_uid)});
            if (--way.links_left < 0) return failed(way.unreadable(ELOOP));
            const auto text = link_text(at, name.c_str(), static_cast<std::size_t>(st.st_size) + 1);
            if (!text) return failed(way.unreadable(errno));
            const bool absolute = text->starts_with('/');
            const int start = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : at;
            if (start < 0) return failed(way.unreadable(errno));
            auto reached = walk_parts(start, *text, way, true);
            if (absolute) ::close(start);
            if (!reached) return failed(std::move(reached.error()));
            ::close(at);
            at = *reached;
            continue;
        }
        if (err == ENOENT && in_link)
            return failed(Error{"路径经符号链接指向不存在的位置：" + path_text(way.folder), ErrorKind::other});
        return failed(way.unreadable(err));
    }
    return at;
}

}  // namespace

Result<OpenFolder> open_folder_below(const fs::path& base, const fs::path& folder) {
    Way way{folder};
    const fs::path rel = folder.lexically_normal().lexically_relative(base.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return fail("路径指向游戏目录之外：" + path_text(folder));
    const int top = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        const int err = errno;
        // A name that is there but leads nowhere is a link to nothing, never a folder not made yet.
        if (struct stat st {}; err == ENOENT && ::lstat(base.c_str(), &st) == 0)
            return fail("路径经符号链接指向不存在的位置：" + path_text(folder));
        return std::unexpected(way.unreadable(err));
    }
    auto reached = walk_parts(top, rel.native(), way, false);
    ::close(top);
    if (!reached) return std::unexpected(std::move(reached.error()));
    // Opened again to be read: a place alone cannot be listed.
    const int fd = ::openat(*reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    ::close(*reached);
    if (fd < 0) return std::unexpected(way.unreadable(err));
    return OpenFolder(fd, folder);
}

std::string system_error_text(int err) { return platform::errno_reason(err); }

namespace {

Error os_error(std::string_view what, const fs::path& p, int err) {
    return Error{std::string(what) + " " + path_text(p) + ": " + system_error_text(err)};
}

// A temporary name beside the target: the target's name (shortened so the whole name stays
// within the 255-byte limit), a random part and ".part".
fs::path temp_name_for(const fs::path& target) {
    std::string name = target.filename().native();
    if (name.size() > 200) name.resize(200);
    return target.parent_path() / (name + "." + random_hex12() + ".part");
}

}  // namespace

std::string random_hex12() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
    const std::uint64_t r = rng() ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
    unsigned char bytes[6];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(r >> (8 * i));
    std::string digits(2 * sizeof bytes, '\0');
    write_hex(bytes, digits.data());
    return digits;
}

void drop_if_still_named(const fs::path& p, int fd) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        S_ISDIR(named.st_mode) ? (void)::rmdir(p.c_str()) : (void)::unlink(p.c_str());
}

bool lock_if_still_named(int fd) {
    int r;
    while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    struct stat st;
    return r == 0 && !(::fstat(fd, &st) == 0 && st.st_nlink == 0);
}

namespace {

// Reads `fd` to its end into `out`: true, or false as soon as more than `limit` bytes came; an
// errno value when reading fails.
std::expected<bool, int> read_to_end(int fd, std::string& out, std::uint64_t limit) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) return false;
    }
}

}  // namespace

Result<int> open_regular(const fs::path& p, std::uint64_t* size) {
    auto os_failure = [](int err) { return fail(system_error_text(err), err == ENOENT ? ErrorKind::not_found : ErrorKind::other); };
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return os_failure(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("不是普通文件", ErrorKind::refused);
    }
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_file(const fs::path& p) {
    const auto opened = open_regular(p);
    if (!opened) return fail("无法读取文件 " + path_text(p) + ": " + opened.error().message, opened.error().kind);
    const int fd = *opened;
    std::string out;
    if (struct stat st; ::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    const auto read = read_to_end(fd, out, std::numeric_limits<std::uint64_t>::max());
    ::close(fd);
    if (!read) return std::unexpected(os_error("无法读取文件", p, read.error()));
    return out;
}

Result<std::optional<std::string>> read_regular_file(const fs::path& p, std::uint64_t max_size) {
    const int fd = QUARN_TRY(open_regular(p));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return std::optional<std::string>();
    std::string out;
    const auto read = read_to_end(fd, out, max_size);
    if (!read) return fail(system_error_text(read.error()));
    if (!*read) return std::optional<std::string>();  // it grew while being read
    return std::optional<std::string>(std::move(out));
}

Result<TempFile> TempFile::create(const fs::path& target) {
    if (target.filename().empty()) return std::unexpected(Error{"无效的文件路径: " + path_text(target)});
    const fs::path parent = target.parent_path();
    // The folder is usually there already (a batch writes many files into a few folders): it is
    // made when the file cannot be opened for want of it.
    bool folder_made = parent.empty();
    for (int attempt = 0;; ++attempt) {
        fs::path temp = temp_name_for(target);
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if ((errno == ENOENT || errno == ENOTDIR) && !folder_made) {
                folder_made = true;
                std::error_code ec;
                fs::create_directories(parent, ec);
                if (ec) return fail("无法创建文件夹 " + path_text(parent) + ": " + system_error_text(ec.value()));
                continue;
            }
            if (errno != EEXIST || attempt > 16) return std::unexpected(os_error("无法创建文件", temp, errno));
            continue;
        }
        // Held until the file is renamed or removed. A sweep that came between the open and
        // the lock has unlinked the file (or holds it to do so), and a lock someone else keeps on
        // it is never waited for: start again under a new name.
        if (!lock_if_still_named(fd)) {
            drop_if_still_named(temp, fd);
            ::close(fd);
            if (attempt <= 16) continue;
            return fail("无法锁定文件 " + path_text(temp) + "（它被其他程序锁定）");
        }
        return TempFile(target, std::move(temp), fd);
    }
}

Result<TempFile> TempFile::create_in(int folder, const fs::path& target) {
    if (target.filename().empty()) return std::unexpected(Error{"无效的文件路径: " + path_text(target)});
    const int kept = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return std::unexpected(os_error("无法创建文件", target, errno));
    for (int attempt = 0;; ++attempt) {
        fs::path temp = temp_name_for(target);
        const int fd = ::openat(kept, temp.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST && attempt <= 16) continue;
            const int err = errno;
            ::close(kept);
            return std::unexpected(os_error("无法创建文件", temp, err));
        }
        TempFile file(target, std::move(temp), fd, kept);
        // As `create` does: a file a sweep took, or that someone else holds, is given up.
        if (lock_if_still_named(fd) && file.still_named()) return file;
        if (file.still_named()) ::unlinkat(kept, file.temp_.filename().c_str(), 0);
        ::close(std::exchange(file.fd_, -1));
        file.folder_ = -1;  // still `kept`, for the next attempt
        file.temp_.clear();
        if (attempt > 16) {
            ::close(kept);
            return fail("无法锁定文件 " + path_text(target) + "（它被其他程序锁定）");
        }
    }
}

TempFile::TempFile(TempFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      folder_(o.folder_),
      written_(o.written_),
      sync_(o.sync_),
      rename_step_(std::move(o.rename_step_)) {
    o.fd_ = -1;
    o.folder_ = -1;
    o.temp_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        discard();
        target_ = std::move(o.target_);
        temp_ = std::move(o.temp_);
        fd_ = o.fd_;
        folder_ = o.folder_;
        written_ = o.written_;
        sync_ = o.sync_;
        rename_step_ = std::move(o.rename_step_);
        o.fd_ = -1;
        o.folder_ = -1;
        o.temp_.clear();
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

bool TempFile::still_named() const {
    struct stat held {}, named {};
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 &&
           ::fstatat(folder_, temp_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

void TempFile::discard() noexcept {
    if (!temp_.empty()) {
        if (folder_ < 0) ::unlink(temp_.c_str());
        else if (still_named()) ::unlinkat(folder_, temp_.filename().c_str(), 0);
    }
    temp_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

Result<void> TempFile::put(std::string_view bytes, std::optional<std::uint64_t> at) {
    if (fd_ < 0) return fail("文件已关闭: " + path_text(target_));
    while (!bytes.empty()) {
        const ssize_t n = at ? ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(*at))
                             : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error("写入文件失败", temp_, errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        (at ? *at : written_) += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> TempFile::write(std::string_view bytes) { return put(bytes, std::nullopt); }

Result<void> TempFile::write_at(std::uint64_t offset, std::string_view bytes) { return put(bytes, offset); }

namespace {

// After a failed system call (whose errno is `err`) the temporary file goes, and the failure
// names the target.
std::unexpected<Error> discarded_after(TempFile& file, std::string_view what, int err) {
    file.discard();
    return std::unexpected(os_error(what, file.target(), err));
}

}  // namespace

// Still open, and on the disk when the file asks for it; otherwise discarded.
Result<void> TempFile::synced() {
    if (fd_ < 0) return fail("文件已关闭: " + path_text(target_));
    if (sync_ && ::fsync(fd_) != 0) return discarded_after(*this, "写入文件失败", errno);
    return {};
}

Result<void> TempFile::close() {
    QUARN_TRY(synced());
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return discarded_after(*this, "写入文件失败", errno);
    return {};
}

Result<void> TempFile::commit() {
    QUARN_TRY(synced());
    // Renamed while still open and locked, so no sweep can take it away first.
    if (folder_ >= 0) {
        // What another account put at the temporary name is never published as this file.
        if (!still_named()) {
            discard();
            return fail("文件在写入时被替换：" + path_text(target_));
        }
        if (rename_step_) rename_step_();
        if (::renameat(folder_, temp_.filename().c_str(), folder_, target_.filename().c_str()) != 0)
            return discarded_after(*this, "无法替换文件", errno);
        // The look and the rename are two steps: a file moved onto the temporary name between
        // them was renamed in its place. The commit then fails, so the caller never tells the
        // player that file is theirs, and what was renamed goes again (a link itself, never what
        // it leads to) when the account cannot have made it: a link, or a file of another
        // account's. A regular file of the account's own stays: another process of the player's
        // may have just published it under the same name, or it is the player's, moved there.
        const fs::path target = target_.filename();
        struct stat held {}, named {};
        const bool found = ::fstatat(folder_, target.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        const bool ours = found && ::fstat(fd_, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (!ours) {
            if (found && !(S_ISREG(named.st_mode) && named.st_uid == ::geteuid())) ::unlinkat(folder_, target.c_str(), 0);
            temp_.clear();  // its name went with the rename
            discard();
            return fail("文件在写入时被替换：" + path_text(target_));
        }
        ::close(std::exchange(folder_, -1));
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return discarded_after(*this, "无法替换文件", errno);
    }
    temp_.clear();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(os_error("写入文件失败", target_, errno));
    return {};
}

namespace {

constexpr std::size_t kTempTail = 1 + 12 + 5;  // ".<12 hex digits>.part"

// The name (shortened as `temp_name_for` does) whose temporary file `entry` is, if it is one.
std::optional<std::string_view> temp_owner(std::string_view entry) {
    if (entry.size() <= kTempTail || !entry.ends_with(".part") || entry[entry.size() - kTempTail] != '.') return std::nullopt;
    const std::string_view digits = entry.substr(entry.size() - kTempTail + 1, 12);
    if (!all_hex_digits(digits, true)) return std::nullopt;
    return entry.substr(0, entry.size() - kTempTail);
}

// Removes the temporary file `name` of the open folder `folder` unless a writer still holds it.
void remove_if_abandoned_at(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A writer that is alive holds the lock; one that was killed has let it go.
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev && S_ISREG(held.st_mode))
        ::unlinkat(folder, name, 0);
    ::close(fd);
}

// Removes the temporary file `p` unless a writer still holds it.
void remove_if_abandoned(const fs::path& p) {
    const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    remove_if_abandoned_at(folder, p.filename().c_str());
    ::close(folder);
}

// Calls `found(name, owner)` for each name in `folder` that is a temporary file's, with the name
// whose temporary file it is. One listing, no path made for the names that are not.
template <class Found>
void for_each_temp(const std::string& folder, Found&& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (const auto owner = temp_owner(name)) found(name, *owner);
    }
    ::closedir(dir);
}

// A target's text as its folder and its name, shortened as `temp_name_for` does; both point into
// the text.
std::pair<std::string_view, std::string_view> folder_and_name(std::string_view text) {
    const auto slash = text.rfind('/');
    const std::string_view name = text.substr(slash == std::string_view::npos ? 0 : slash + 1).substr(0, 200);
    const std::string_view folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    return {folder, name};
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Sweeps the folders named by `folder(k)` for k below `folders`, each listed once. Temporary files
// are few, so only those their names show are looked for among the targets, which are asked for
// only when there are any.
template <class Folder>
void sweep_listed(std::size_t folders, Folder&& folder, std::size_t count,
                  const std::function<std::string_view(std::size_t)>& target) {
    struct Found {
        std::string folder, owner;
        fs::path path;
        bool ours = false;
    };
    std::vector<Found> found;
    for (std::size_t k = 0; k < folders; ++k) {
        const std::string& text = folder(k);
        for_each_temp(text, [&](std::string_view name, std::string_view owner) {
            found.push_back({text, std::string(owner), fs::path(text) / name});
        });
    }
    if (found.empty()) return;
    std::unordered_multimap<std::string_view, std::size_t> by_owner;
    for (std::size_t k = 0; k < found.size(); ++k) by_owner.emplace(found[k].owner, k);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [folder_text, name] = folder_and_name(target(i));
        for (auto [at, end] = by_owner.equal_range(name); at != end; ++at)
            if (found[at->second].folder == folder_text) found[at->second].ours = true;
    }
    for (const auto& f : found)
        if (f.ours) remove_if_abandoned(f.path);
}

}  // namespace

void sweep_stale_temps(std::size_t count, const std::function<std::string_view(std::size_t)>& target) {
    // The folders of the targets, each once: the files of a batch of tens of thousands lie in a
    // few hundred folders, often one after the other.
    std::unordered_set<std::string, TextHash, std::equal_to<>> folders;
    std::string last;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [folder, name] = folder_and_name(target(i));
        if (name.empty() || (!folders.empty() && folder == last)) continue;
        last.assign(folder);
        if (!folders.contains(folder)) folders.emplace(folder);
    }
    const std::vector<std::string> listed(folders.begin(), folders.end());
    sweep_listed(listed.size(), [&](std::size_t k) -> const std::string& { return listed[k]; }, count, target);
}

void sweep_stale_temps(const std::vector<fs::path>& folders, std::size_t count,
                       const std::function<std::string_view(std::size_t)>& target) {
    sweep_listed(folders.size(), [&](std::size_t k) -> const std::string& { return folders[k].native(); }, count, target);
}

void sweep_stale_temps(const fs::path& target) {
    sweep_stale_temps(1, [&](std::size_t) -> std::string_view { return target.native(); });
}

void sweep_folder_temps(const fs::path& folder) {
    for_each_temp(folder.native(), [&](std::string_view name, std::string_view) { remove_if_abandoned(folder / name); });
}

void sweep_temps_at(int folder, const std::function<bool(std::string_view target_name)>& whose) {
    // A description of its own: a copy of `folder` would share its place in the listing.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* d = ::readdir(dir))
        if (const auto owner = temp_owner(d->d_name); owner && whose(*owner)) found.emplace_back(d->d_name);
    ::closedir(dir);
    for (const auto& name : found) remove_if_abandoned_at(folder, name.c_str());
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
    sweep_stale_temps(target);  // what writers of this file that were killed left behind
    TempFile file = QUARN_TRY(TempFile::create(target));
    file.set_sync(true);
    QUARN_TRY(file.write(bytes));
    return file.commit();
}

}  // namespace quarn
