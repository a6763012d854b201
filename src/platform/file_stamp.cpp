/*
 * Reduces stat results to FileStamp and FileFacts values. Every entry point calls fstat or
 * fstatat, which follow links, and hands the result to stamp_of. folder_facts walks a folder with
 * readdir and looks at each name relative to the open folder's descriptor.
 */
#include "platform/file_stamp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quarn::platform {

namespace {
std::int64_t nanoseconds(const struct timespec& t) {
    // Example: 2 seconds and 5 nanoseconds give 2000000005. A signed 64-bit count of nanoseconds
    // spans roughly 292 years on either side of the epoch.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                     static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::filesystem::file_type type_of(mode_t mode) {
    using std::filesystem::file_type;
    switch (mode & S_IFMT) {
    case S_IFREG: return file_type::regular;
    case S_IFDIR: return file_type::directory;
    case S_IFIFO: return file_type::fifo;
    case S_IFSOCK: return file_type::socket;
    case S_IFCHR: return file_type::character;
    case S_IFBLK: return file_type::block;
    // The stat calls follow links, so S_IFLNK never appears here; it and any other type fall to
    // unknown.
    default: return file_type::unknown;
    }
}
}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& p) { return file_stamp(p.c_str()); }

std::optional<FileStamp> file_stamp(const char* path) { return file_stamp_at(AT_FDCWD, path); }

std::optional<FileStamp> file_stamp_at(int folder, const char* name) {
    struct stat st;
    if (::fstatat(folder, name, &st, 0) != 0) return std::nullopt;
    return stamp_of(st);
}

std::optional<FileStamp> file_stamp_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::expected<std::vector<FolderItem>, int> folder_facts(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(errno);
    std::vector<FolderItem> out;
    int failure = 0;
    for (;;) {
        // errno is cleared before each readdir because a null return means either the end of the
        // folder or a failure, and only a nonzero errno tells them apart.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            failure = errno;
            break;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        FolderItem item{d->d_name, std::nullopt};
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0) item.facts = FileFacts{type_of(st.st_mode), stamp_of(st)};
        out.push_back(std::move(item));
    }
    ::closedir(dir);
    if (failure != 0) return std::unexpected(failure);
    return out;
}

}  // namespace quarn::platform
