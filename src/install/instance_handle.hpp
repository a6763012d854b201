#pragma once
// The one way in to an instance. A command that touches an instance opens its game root and
// then the instance through here, so every such command checks the same things in the same
// order before any file operation:
//   - the root: no control characters; for a command that writes, not the file-system root,
//     the home folder or one of its ancestors; for delete and rename, a folder with "versions";
//   - the name: the one instance-name rule (`validate_instance_name`);
//   - the folders: the instance folder, its game directory (the isolation rule, resolved once
//     here) and every folder written under the root stay inside the root by name; a link the
//     player made inside the root (a shared mods or saves folder, an instance folder on another
//     disk) is followed like any folder, one that leads to nothing is refused.
// An instance being installed, completed or played is marked in use; deleting or renaming it
// is refused meanwhile.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quarn::install {

// What a command needs of its game root.
enum class RootUse {
    game,      // install, launch, listing: may not exist yet; never "/", the home folder or above it,
               // and never a folder that cannot hold a game (a file, under a file, on a system
               // file system such as /proc, or where nothing can be written)
    existing,  // delete, rename: an existing game root that holds "versions"
    read,      // listings and what only reads: as `game`, but a root that cannot be written (a
               // read-only disk) is read all the same
    content,   // what works in an instance that is there (its files, worlds, packs): as `game`, but
               // a game folder that does not exist (a mistyped one) is refused, never made
};

class GameRoot {
public:
    const std::filesystem::path& path() const { return path_; }

    // `rel` ("libraries", "assets/objects", …) under the root through the safe join; refused
    // when an existing part of it is a symbolic link that leads to nothing (`check_contained`).
    Result<std::filesystem::path> folder(std::string_view rel) const;

private:
    friend Result<GameRoot> open_root(std::string_view text, RootUse use);
    std::filesystem::path path_;
};

// Messages: "路径或名称中含有控制字符", "游戏目录不能为空", "不能把此文件夹用作游戏目录：{root}",
// the same with the reason after it ("…：{root}（这是一个文件，不是文件夹）"),
// "不是游戏目录（找不到 versions 文件夹）：{root}", "游戏目录不存在：{root}" (kind `not_found`).
Result<GameRoot> open_root(std::string_view text, RootUse use);

class InstanceHandle {
public:
    const GameRoot& root() const { return root_; }
    const std::string& id() const { return id_; }
    // root/versions/<id>
    const std::filesystem::path& folder() const { return folder_; }
    // root/versions/<id>/<id>.json
    std::filesystem::path document() const;
    // Whether the version document is there (a link counts as there).
    bool installed() const;
    // The folder the game runs in and keeps its mods, worlds, packs and screenshots in.
    const std::filesystem::path& game_dir() const { return game_dir_; }
    // `rel` ("mods", "resourcepacks", …) under the game directory, refused like
    // `GameRoot::folder`.
    Result<std::filesystem::path> game_folder(std::string_view rel) const;

private:
    friend Result<InstanceHandle> open_instance(const GameRoot& root, std::string_view id,
                                                std::string_view isolation);
    GameRoot root_;
    std::string id_;
    std::filesystem::path folder_;
    std::filesystem::path game_dir_;
};

// Opens the instance `id` of a checked root; `isolation` is the page's setting ("shared",
// "isolated", anything else "auto"). Refused: a name that fails the instance-name rule
// ("实例名称不合法"), and an instance folder or game directory through a link that leads to
// nothing.
// The instance need not be installed yet.
Result<InstanceHandle> open_instance(const GameRoot& root, std::string_view id, std::string_view isolation = "auto");

// A mark on an instance while it is used (installed, completed, played) or changed (deleted,
// renamed). Uses go together; a change goes alone. An installation (a new version, a loader, an
// import) is a use that a launch does not go with. The mark is dropped with this object.
// It holds across processes, whatever their environment, their user or the path they reach the
// instance by: besides this process's table, each mark holds advisory locks on the instance
// folder itself, opened read-only with links followed (a versions folder shared between two roots
// through a link, an instance folder that is a link: every path that leads to the folder meets
// the same locks). A use holds a shared flock on it and a change an exclusive one; an
// installation also holds a read lock on the folder's first byte range (an open-file record
// lock, apart from the flock), which a launch only looks for. Nothing is written for a mark, so
// an instance on a read-only disk or in another user's folder takes marks as any other, and
// another user's lock never leaves a mark waiting: the system lets the locks go when the process
// ends, however it ends, and taking a mark never waits (a lock held elsewhere is a refusal).
// Only an installation makes the instance folder (and the folders above it) when it is missing;
// the folders it made are removed again when it ends with nothing in them and no one else holds
// them. Another mark on a folder that is not there holds nothing (`holds` is false), and one on
// an instance of a root (or versions folder) that does not exist is refused with
// "实例「{id}」不存在，请刷新实例列表后重试" (kind `not_found`); both make nothing. A name that
// leads to something that is not a folder takes no mark: "无法锁定实例「{id}」：无法使用 {folder}
// （{reason}）" (kind `refused`, which tells it from a mark someone else holds).
class InstanceMark {
public:
    InstanceMark(InstanceMark&& other) noexcept
        : key_(std::move(other.key_)), kind_(other.kind_), fd_(other.fd_), made_(std::move(other.made_)) {
        other.key_.clear();
        other.fd_ = -1;
        other.made_.clear();
    }
    InstanceMark& operator=(InstanceMark&&) = delete;
    InstanceMark(const InstanceMark&) = delete;
    ~InstanceMark();

    enum class Kind { use, install, launch, change };

    // Whether the instance folder was there (or was made) and is held.
    bool holds() const { return fd_ >= 0; }

private:
    friend Result<InstanceMark> take_mark(const std::filesystem::path&, std::string_view, Kind);
    friend Result<InstanceMark> mark_new_folder(const std::filesystem::path&, std::string_view);
    InstanceMark(std::string key, Kind kind, int fd, std::vector<std::filesystem::path> made)
        : key_(std::move(key)), kind_(kind), fd_(fd), made_(std::move(made)) {}
    std::string key_;
    Kind kind_ = Kind::use;
    int fd_ = -1;                                // the locked instance folder
    std::vector<std::filesystem::path> made_;   // the folders this mark made, the instance folder first
};

using MarkKind = InstanceMark::Kind;

// Marks version `id` of `root` in use (`kind` use, install or launch); refused while it is being
// deleted or renamed: "实例「{id}」正在被删除或重命名"; a launch also while it is being
// installed or imported: "实例「{id}」还在安装或导入，完成后才能启动".
Result<InstanceMark> use_instance(const std::filesystem::path& root, std::string_view id, MarkKind kind = MarkKind::use);
// Marks version `id` of `root` for a change; refused while it is in use or being changed:
// "实例「{id}」正在安装、补全或运行，请稍后再试".
Result<InstanceMark> change_instance(const std::filesystem::path& root, std::string_view id);

// Marks the fresh folder `folder` (a staging folder that becomes the instance `id` when it is
// renamed into place: the mark goes with it) as an installation.
Result<InstanceMark> mark_new_folder(const std::filesystem::path& folder, std::string_view id);

// An instance of an open game root opened and marked in use, as an installation or a launch
// holds it from start to end.
struct UsedInstance {
    InstanceHandle instance;
    InstanceMark mark;
};
Result<UsedInstance> open_instance_in_use(const GameRoot& root, std::string_view id,
                                          std::string_view isolation = "auto", MarkKind kind = MarkKind::use);

}  // namespace quarn::install
