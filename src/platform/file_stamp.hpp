#pragma once
// What the file system says about a file without reading it: enough to tell that a file is
// the same one, unchanged, as when it was last looked at. Any write changes the change time,
// a replacement (even one that keeps the size and modification time) changes the identity.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::platform {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last write
    std::int64_t changed_ns = 0;   // last change of content or metadata; no program can set it back
    std::uint64_t device = 0;      // with `inode`, the file's identity
    std::uint64_t inode = 0;

    bool operator==(const FileStamp&) const = default;
    // The same file with the same content length and write time (the change time aside: a
    // rename alone changes it).
    bool same_file_and_write(const FileStamp& o) const {
        return size == o.size && modified_ns == o.modified_ns && device == o.device && inode == o.inode;
    }
};

// The stamp of what is at `p` (following links); none when nothing is there or it cannot be
// read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& p);
std::optional<FileStamp> file_stamp(const char* path);
// The same for `name` in the open folder `folder` (a descriptor, which may be opened only as a
// path): a look at each of thousands of files of a few folders walks no whole path again.
std::optional<FileStamp> file_stamp_at(int folder, const char* name);
// The stamp of the open file `fd`.
std::optional<FileStamp> file_stamp_of(int fd);

// What one look at a file tells: its stamp and its type (a link followed), for a listing that
// would otherwise ask for the type, the size and the time one by one.
struct FileFacts {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    FileStamp stamp;
};

// The names in a folder ("." and ".." aside, in the order the folder gives them) with what one
// look at each tells, each looked at through the open folder rather than by its whole path;
// `facts` is empty for a name that went away or cannot be looked at. A folder that cannot be
// opened or read fails with its errno.
struct FolderItem {
    std::string name;  // as the file system holds it
    std::optional<FileFacts> facts;
};
std::expected<std::vector<FolderItem>, int> folder_facts(const std::filesystem::path& folder);

}  // namespace quarn::platform
