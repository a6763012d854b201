#pragma once
// Safe paths and whole files.
//
// Every relative path that comes from outside (a zip entry, a page argument, a document)
// reaches the file system only through `safe_join`, and every file the program writes is
// written to a unique temporary name in the target's own folder and then renamed over the
// target, so a reader never sees half a file and an interrupted write leaves the old file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.hpp"
#include "util/error.hpp"

namespace quarn {

// Joins `rel` onto `base`. `rel` may use "/" or "\" between its parts. Refused, with the
// message "非法路径：{rel}": an empty path, an absolute path, a drive-qualified path
// ("C:..."), a NUL byte, any ".." part, and anything else that would not name something
// strictly inside `base`. "." parts and repeated separators are dropped. Purely lexical: the
// file system is not consulted.
Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);

// Text from outside that names something on the file system (a root, a path, an instance or
// file name) must hold no NUL byte or other control character (U+0000 to U+001F, U+007F to
// U+009F): a NUL cuts the path short at the system call, and the others name something other
// than what the user is shown. Message: "路径或名称中含有控制字符".
Result<void> check_no_control_chars(std::string_view text);

// True when `inner` is `outer` or lies below it, compared part by part (purely lexical).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Refuses `path`, which names something under `root`, when its name leaves the root (a ".."
// that climbs out, or a path elsewhere): "路径指向游戏目录之外：{path}"; and when a part of it
// below the root is a symbolic link that leads to nothing (a shared folder on a disk that is
// not mounted), so nothing is written, or run without its mods, in its place:
// "路径经符号链接指向不存在的位置：{path}". Parts that do not exist yet are fine.
// Links are otherwise followed like any folder: a link inside the root was made by the player
// (a mods or saves folder shared between instances, an instance kept on another disk), since
// nothing the program unpacks or downloads ever creates one that leads out of its folder.
Result<void> check_contained(const std::filesystem::path& root, const std::filesystem::path& path);

// The items of a folder to list (a linked folder is read like any other). A folder that does not
// exist yet has none; one that is there but cannot be read fails with the reason, so a listing
// never shows a folder it could not read as empty: "无法读取文件夹：{path}：{reason}".
Result<std::vector<std::filesystem::directory_entry>> folder_items(const std::filesystem::path& folder);
// The same items by name with what one look at each tells (`platform::folder_facts`), for a
// listing of thousands that would otherwise walk each item's whole path again.
Result<std::vector<platform::FolderItem>> folder_facts(const std::filesystem::path& folder);

// A folder held open for reading (`open_folder_below`), closed when it goes.
class OpenFolder {
public:
    OpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // The descriptor, now the caller's to close.
    int release() noexcept;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Opens `folder`, which lies below `base` (by name), for reading, never through a link that
// another account made: `base` is opened as it is named (the player chose it), and each part below
// it is opened in the one above without following a link; a part that is a link is followed only
// when the link belongs to the account the program runs as or to the system (root): the player's
// own, such as a mods or saves folder shared between instances, whose text is then walked by the
// same rule. Another account may put a link in a folder it shares, but can never make one that is
// the player's. Fails with "路径经其他账户创建的符号链接指向别处，已拒绝读取：{folder}" (kind `refused`);
// with kind `not_found` when `folder` or a folder on its way is not there ("无法读取文件夹：{folder}：
// {reason}"); with "路径经符号链接指向不存在的位置：{folder}" when a link on the way leads to nothing;
// otherwise with "无法读取文件夹：{folder}：{reason}".
Result<OpenFolder> open_folder_below(const std::filesystem::path& base, const std::filesystem::path& folder);

// The path as UTF-8 text for messages and for the page (it is already UTF-8 on this system;
// invalid sequences are shown as U+FFFD).
std::string path_text(const std::filesystem::path& p);

// What an errno value means, in the user's words ("文件或文件夹不存在").
std::string system_error_text(int err);

// Opens a file for reading when it is a regular file (links followed), without waiting: a FIFO
// would hold up a blocking open until a writer came. Anything else is closed again and refused
// with "不是普通文件" (kind `refused`); a failed open is the system's reason alone (kind
// `not_found` for a missing file). The descriptor, blocking again, is the caller's to close;
// `size`, when given, receives the file's length as that one look found it.
Result<int> open_regular(const std::filesystem::path& p, std::uint64_t* size = nullptr);

// Reads a whole regular file (`open_regular`). The message names the path and the reason.
Result<std::string> read_file(const std::filesystem::path& p);

// Reads a file named from outside whole, when it is a regular file (links followed) of at most
// `max_size` bytes; nothing when it is longer. The open file is checked before anything is read,
// so a FIFO, a device or a file that keeps growing can neither hold up nor exhaust the reader.
// The message is the system's reason alone (kind `not_found` for a missing file), or
// "不是普通文件".
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& p, std::uint64_t max_size);

// Twelve random lower-case hex digits, for names of temporary files and folders that writers
// beside each other never share.
std::string random_hex12();

// Writes `bytes` to `target` whole: the parent folders are created, the bytes go to a unique
// temporary file next to the target, are flushed to disk, and the file is renamed over the
// target. On failure the target is unchanged and the temporary file is removed. What writers of
// the same file that were killed left behind goes first (`sweep_stale_temps`).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// For a file or folder made under a fresh name (`random_hex12`) where leftovers are swept: a
// shared lock on what was made (a sweep takes it alone, so it never takes what is held), held
// until the descriptor is closed, taken without waiting; false when it cannot be taken (a sweep
// holds it to remove it, or someone else holds it: anyone who may read a file can lock it) or
// its name no longer leads to it (a sweep removed it between its making and the lock).
bool lock_if_still_named(int fd);
// Removes `p` (a file, or an empty folder) when it still is what `fd` has open: what was made
// under a fresh name and could not be locked is not left behind.
void drop_if_still_named(const std::filesystem::path& p, int fd);

// A file being written under a unique temporary name next to its target. `commit` renames it
// over the target; if it is destroyed without a successful commit the temporary file is
// removed. Two writers of one target never share a temporary file. The temporary file is
// locked (flock) while it is written, so `sweep_stale_temps` can tell it from one left behind
// by a process that was killed.
class TempFile {
public:
    // Creates the target's parent folders and opens a fresh temporary file beside it.
    static Result<TempFile> create(const std::filesystem::path& target);
    // The same in the open folder `folder` (a descriptor of the target's parent, which the file
    // keeps a copy of), for a folder another account may write: the temporary file is made there
    // without following a link, is written only through the descriptor that made it, and
    // `commit` renames it into place only while its name still leads to that file; otherwise the
    // commit fails ("文件在写入时被替换：{target}") and nothing is renamed. A file moved onto the
    // temporary name between that look and the rename fails the commit too, though it was
    // renamed: what the target then holds is not said to be this file, and its name goes again
    // unless it is a regular file of the account's own (another writer's of the same target, or
    // the player's), so that no link and nothing another account made is left under the target.
    // `discard` removes the name only while it is the file's. No folder is made.
    static Result<TempFile> create_in(int folder, const std::filesystem::path& target);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    Result<void> write(std::string_view bytes);
    // Writes `bytes` at `offset` through the same descriptor (a header filled in once what
    // follows it is known); the end of what `write` appends stays where it was.
    Result<void> write_at(std::uint64_t offset, std::string_view bytes);
    std::uint64_t size() const { return written_; }
    // Flushes the data to disk before the rename (for documents; downloads are checked by
    // hash instead and skip it).
    void set_sync(bool sync) { sync_ = sync; }
    Result<void> commit();
    // Closes the file (flushed to disk first when `set_sync`) but keeps it under its temporary
    // name, for a caller that moves it into place itself; it is still removed on destruction
    // unless `release` is called after the move.
    Result<void> close();
    void release() noexcept { temp_.clear(); }
    // Removes the temporary file now.
    void discard() noexcept;

    const std::filesystem::path& temp_path() const { return temp_; }
    // The open file, for reading back what was written before it is put in place.
    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }

    // For tests: what runs in a commit of a file made with `create_in` between the look at its
    // temporary name and its rename.
    void set_rename_step(std::function<void()> step) { rename_step_ = std::move(step); }

private:
    Result<void> synced();
    // Writes all of `bytes`: appended, or at `at`.
    Result<void> put(std::string_view bytes, std::optional<std::uint64_t> at);
    bool still_named() const;
    TempFile(std::filesystem::path target, std::filesystem::path temp, int fd, int folder = -1)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), folder_(folder) {}

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    int folder_ = -1;  // made with `create_in`: the names are taken in this folder
    std::uint64_t written_ = 0;
    bool sync_ = false;
    std::function<void()> rename_step_;
};

// Removes the temporary files that writers of `target` left behind when they were killed:
// files named like the target's temporary files that no living writer holds (a writer holds the
// lock `TempFile` takes until it ends, whichever process it is in). Failures are ignored.
void sweep_stale_temps(const std::filesystem::path& target);
// The same for the `count` targets whose texts are `target(i)`, each folder listed once (a batch
// sweeps before it starts, not before every file), the targets asked for a second time only when
// their folders hold temporary files. Each text is read before the next is asked for, so it may
// live in a buffer that `target` uses again.
void sweep_stale_temps(std::size_t count, const std::function<std::string_view(std::size_t)>& target);
// The same when the targets' folders are known (`folders`, each once): their listing is then all
// that a sweep which finds nothing costs.
void sweep_stale_temps(const std::vector<std::filesystem::path>& folders, std::size_t count,
                       const std::function<std::string_view(std::size_t)>& target);
// The same for every temporary file in `folder`, whatever its target: for folders whose files
// get new names each time (the world backups, named by their time).
void sweep_folder_temps(const std::filesystem::path& folder);
// The same in the open folder `folder`, for the temporary files whose target's name (shortened as
// the temporary's name has it) `whose` takes: nothing is looked up by a path through the folder,
// and a link is never taken for a temporary file.
void sweep_temps_at(int folder, const std::function<bool(std::string_view target_name)>& whose);

}  // namespace quarn
