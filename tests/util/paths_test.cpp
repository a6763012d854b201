/*
 * Exercises the helpers that keep file access inside a game folder. safe_join builds a path from
 * relative text. check_contained and open_folder_below decide whether a path stays inside a root
 * once links are followed. folder_items lists a folder. write_file_atomic and TempFile write to a
 * temporary file in the target's folder, which is renamed over the target on commit. Each test
 * builds its layout in a TempDir, and tests that need an item owned by another account skip when
 * chown is not allowed.
 */
#include "util/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/held_lock.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

TEST(SafeJoin, JoinsRelativeParts) {
    const fs::path base = "/games/root";
    // Backslashes count as separators, and empty and dot segments are dropped. A trailing slash is
    // removed, and '..' counts only as a whole segment, so a..b is an ordinary name.
    const std::pair<std::string_view, const char*> ok[] = {
        {"mods/a.jar", "/games/root/mods/a.jar"},
        {"mods\\a.jar", "/games/root/mods/a.jar"},
        {"./mods//a.jar", "/games/root/mods/a.jar"},
        {"dir/", "/games/root/dir"},
        {"a..b/c", "/games/root/a..b/c"},
        {"中文 名/x", "/games/root/中文 名/x"},
    };
    for (const auto& [rel, want] : ok) {
        auto r = safe_join(base, rel);
        ASSERT_TRUE(r.has_value()) << rel;
        EXPECT_EQ(*r, fs::path(want)) << rel;
    }
}

TEST(SafeJoin, RefusesWhatWouldLeaveTheBase) {
    // Refused: empty or dot-only text, absolute paths in either separator style, drive letters,
    // any '..' that climbs out or lands back on the base itself as a/.. does, and an embedded NUL.
    const std::string_view bad[] = {
        "", ".", "./", "//", "/etc/passwd", "\\windows", "C:\\x", "c:x", "..", "../x", "a/../../x",
        "a/..", "..\\x", "a\\..\\..\\x", std::string_view("a\0b", 3),
    };
    for (auto rel : bad) EXPECT_FALSE(safe_join("/games/root", rel).has_value()) << rel;
    // The message quotes the refused relative text as given.
    EXPECT_EQ(safe_join("/r", "../etc").error().message, "非法路径：../etc");
}

TEST(CheckContained, FollowsThePlayersLinksAndRefusesNamesOutOfTheRootAndLinksToNothing) {
    TempDir dir;
    const fs::path root = dir / "root";
    dir.write("shared/mods/a.jar", "a");
    dir.mkdir("root/versions/x");
    // The player's links may lead out of the root to a real folder and still count as contained.
    fs::create_directory_symlink(dir / "shared/mods", root / "versions/x/mods");
    // saves is a link to a path that does not exist.
    fs::create_directory_symlink(dir / "gone", root / "versions/x/saves");
    fs::create_directory_symlink(dir / "shared", root / "versions/far");

    // Paths reached through the links are accepted even though they resolve outside root. Paths
    // that do not exist yet, below a real or linked folder, are accepted too.
    for (const char* ok : {"versions/x/mods", "versions/x/mods/a.jar", "versions/x/mods/new/b.jar", "versions/far/mods",
                           "versions/y/not/yet", "libraries"})
        EXPECT_TRUE(check_contained(root, root / ok)) << ok;
    // Names that climb out of root lexically, or lie elsewhere, are refused with a message that
    // carries the path as given.
    for (const fs::path& out : {root / "../elsewhere", root / "versions/../../x", dir / "other", fs::path("/tmp")}) {
        auto r = check_contained(root, out);
        ASSERT_FALSE(r) << out;
        EXPECT_EQ(r.error().message, "路径指向游戏目录之外：" + out.string());
    }
    // A link to nothing is refused both for itself and for anything below it.
    for (const char* gone : {"versions/x/saves", "versions/x/saves/World/level.dat"}) {
        auto r = check_contained(root, root / gone);
        ASSERT_FALSE(r) << gone;
        EXPECT_EQ(r.error().message, "路径经符号链接指向不存在的位置：" + (root / gone).string());
    }
}

// A folder below a base is reached part by part: the account's own links (and the system's) are
// followed wherever they lead, their text walked by the same rule; a link another account made
// is never followed, wherever it stands on the way.
TEST(OpenFolderBelow, FollowsOnlyTheAccountsOwnLinks) {
    TempDir dir;
    const fs::path base = dir.mkdir("root");
    const fs::path shared = dir.mkdir("shared/mods"), other_place = dir.mkdir("elsewhere/mods");
    dir.mkdir("root/versions/A/mods");
    dir.mkdir("root/versions/B");
    dir.mkdir("root/versions/C");
    dir.mkdir("root/versions/D");
    dir.mkdir("root/versions/E");
    // F's mods is a regular file, so walking into it hits a part that is not a folder.
    dir.write("root/versions/F/mods", "a file");
    fs::create_directory_symlink(shared, base / "versions/B/mods");                 // absolute
    fs::create_directory_symlink("../B/mods", base / "versions/C/mods");            // relative, to a link
    fs::create_directory_symlink(dir / "unmounted", base / "versions/D/mods");      // to nothing
    // E/loop is a link that points at itself.
    fs::create_directory_symlink(base / "versions/E/loop", base / "versions/E/loop");
    // Links another account made: at the folder, and on the way to one of the account's own.
    const auto others = [](const fs::path& link) { return ::lchown(link.c_str(), 65534, 65534) == 0; };
    fs::create_directory_symlink(other_place, base / "versions/G");
    fs::create_directory_symlink(other_place.parent_path(), dir / "shared/by-other");
    fs::create_directory_symlink(dir / "shared/by-other/mods", base / "versions/H");
    // Skips when the process may not change owners.
    if (!others(base / "versions/G") || !others(dir / "shared/by-other")) GTEST_SKIP() << "cannot give a link to another account";

    // Compares device and inode, so the descriptor is checked against the folder it really
    // reached, whatever path was asked for.
    const auto same = [](int fd, const fs::path& folder) {
        struct stat opened {}, named {};
        return ::fstat(fd, &opened) == 0 && ::stat(folder.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
               opened.st_dev == named.st_dev;
    };
    // C reaches shared through a relative link to B's link, so link text is walked again by the
    // same rule; '.' opens the base itself.
    for (const auto& [rel, real] : std::vector<std::pair<std::string, fs::path>>{
             {"versions/A/mods", base / "versions/A/mods"}, {"versions/B/mods", shared}, {"versions/C/mods", shared}, {".", base}}) {
        auto opened = open_folder_below(base, base / rel);
        ASSERT_TRUE(opened) << rel << ": " << opened.error().message;
        EXPECT_TRUE(same(opened->fd(), real)) << rel;
        // path() keeps the path as it was asked for, not the resolved one.
        EXPECT_EQ(opened->path(), base / rel);
    }
    const std::string refused = "路径经其他账户创建的符号链接指向别处，已拒绝读取：";
    const struct {
        std::string rel;
        std::string message;
        ErrorKind kind;
    } failing[] = {
        {"versions/Z/mods", "无法读取文件夹：" + (base / "versions/Z/mods").string() + "：文件或文件夹不存在", ErrorKind::not_found},
        {"versions/F/mods", "无法读取文件夹：" + (base / "versions/F/mods").string() + "：路径中有一段不是文件夹", ErrorKind::other},
        {"versions/D/mods", "路径经符号链接指向不存在的位置：" + (base / "versions/D/mods").string(), ErrorKind::other},
        {"versions/E/loop", "无法读取文件夹：" + (base / "versions/E/loop").string() + "：", ErrorKind::other},
        {"versions/G", refused + (base / "versions/G").string(), ErrorKind::refused},
        {"versions/G/sub", refused + (base / "versions/G/sub").string(), ErrorKind::refused},
        {"versions/H", refused + (base / "versions/H").string(), ErrorKind::refused},
        {"../elsewhere/mods", "路径指向游戏目录之外：" + (base / "../elsewhere/mods").string(), ErrorKind::other},
    };
    // Messages are compared by prefix because the loop case ends with a system error text after
    // the colon. kind tells apart a missing folder, a refusal over a foreign link, and other
    // faults.
    for (const auto& c : failing) {
        auto opened = open_folder_below(base, base / c.rel);
        ASSERT_FALSE(opened) << c.rel;
        EXPECT_TRUE(opened.error().message.starts_with(c.message)) << c.rel << ": " << opened.error().message;
        EXPECT_EQ(opened.error().kind, c.kind) << c.rel;
    }
    // The base is the player's choice, opened as named.
    fs::create_directory_symlink(base, dir / "root-link");
    // This base link is foreign too, yet it is followed, because the base is opened as named and
    // not walked.
    ASSERT_TRUE(others(dir / "root-link"));
    auto through = open_folder_below(dir / "root-link", dir / "root-link/versions/A/mods");
    ASSERT_TRUE(through) << through.error().message;
    EXPECT_TRUE(same(through->fd(), base / "versions/A/mods"));
}

TEST(FolderItems, AMissingFolderHasNoneAndOneThatCannotBeReadSaysWhy) {
    TempDir dir;
    dir.write("folder/a", "a");
    dir.write("file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "linked");
    fs::create_directory_symlink(dir / "gone", dir / "dangling");
    // A folder reached through a link is listed normally.
    EXPECT_EQ(folder_items(dir / "linked")->size(), 1u);
    // A missing path, even several levels deep, gives an empty list rather than an error.
    EXPECT_TRUE(folder_items(dir / "missing/deeper")->empty());
    // A plain file and a dangling link are errors that name the path.
    for (const char* bad : {"file", "dangling"}) {
        auto r = folder_items(dir / bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.starts_with("无法读取文件夹：" + (dir / bad).string() + "：")) << r.error().message;
    }
}

TEST(WriteFileAtomic, CreatesFoldersAndReplacesWhole) {
    TempDir dir;
    const fs::path target = dir / "a/b/c.json";
    ASSERT_TRUE(write_file_atomic(target, "first").has_value());
    EXPECT_EQ(read_text(target), "first");
    // The second, longer write replaces the whole content, so nothing of the first remains.
    ASSERT_TRUE(write_file_atomic(target, "second, longer").has_value());
    EXPECT_EQ(read_text(target), "second, longer");
    // Only the target is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator{}), 1);
}

// A writer killed half-way leaves its temporary file: the next write of the same file takes it,
// but not one a living writer (here another process) still holds, nor another file's.
TEST(WriteFileAtomic, TakesWhatKilledWritersOfTheFileLeftButNotWhatALiveOneHolds) {
    TempDir dir;
    const fs::path target = dir / "versions/v/v.json";
    // Leftovers are named after their target with a tag and .part. killed matches this target and
    // no one holds it.
    const fs::path killed = dir.write("versions/v/v.json.0123456789ab.part", "{\"id\": \"v\"");
    const fs::path live = dir.write("versions/v/v.json.ba9876543210.part", "{\"id\"");
    const fs::path other = dir.write("versions/v/w.json.0123456789ab.part", "another file's");
    // A shared lock on live makes it look like the file of a writer still running, so
    // write_file_atomic must leave it alone.
    const test::HeldLock writer(live, LOCK_SH);
    ASSERT_TRUE(writer.held());

    ASSERT_TRUE(write_file_atomic(target, "{}"));
    EXPECT_EQ(read_text(target), "{}");
    // Only the unlocked leftover of this target is taken. The locked one and w.json's are kept.
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

TEST(WriteFileAtomic, FailureLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file.
    dir.write("t/keep.txt", "x");
    // A rename over a non-empty folder fails, and the message carries the path as path_text
    // renders it.
    auto r = write_file_atomic(dir / "t", "data");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(path_text(dir / "t")), std::string::npos) << r.error().message;
    EXPECT_EQ(read_text(dir / "t/keep.txt"), "x");
    // The temp dir holds only t afterwards, so the failed write removed its own temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(TempFile, UncommittedWriteLeavesTargetAsItWas) {
    TempDir dir;
    const fs::path target = dir.write("x.jar", "old");
    fs::path temp1, temp2;
    {
        auto a = TempFile::create(target);
        // Two temporaries for one target get distinct names in the target's own folder, so
        // committing either one is a rename within that folder.
        auto b = TempFile::create(target);
        ASSERT_TRUE(a && b);
        temp1 = a->temp_path();
        temp2 = b->temp_path();
        EXPECT_NE(temp1, temp2);
        EXPECT_EQ(temp1.parent_path(), target.parent_path());
        ASSERT_TRUE(a->write("new bytes"));
        // size() counts the bytes written so far: nine for "new bytes".
        EXPECT_EQ(a->size(), 9u);
    }
    // Leaving scope without commit removes both temporaries and leaves the target as it was.
    EXPECT_EQ(read_text(target), "old");
    EXPECT_FALSE(fs::exists(temp1));
    EXPECT_FALSE(fs::exists(temp2));
}

// What is moved onto the temporary name of a file made in a shared folder as it is renamed goes
// under the target's name with it, and the commit fails. A link there, or a file another account
// made, is taken away again; a regular file of the account's own is not this writer's to remove:
// another process of the player's may have just published it there (two writers of one archive),
// or it is one of the player's files that someone moved.
TEST(TempFile, ACommitWhoseNameWasTakenAsItWasRenamedRemovesOnlyWhatTheAccountCannotHaveMade) {
    // stays is true only for a regular file of the account's own, which commit must not remove.
    const struct {
        const char* what;
        bool others;  // the file moved there belongs to another account
        bool link;
        bool stays;
    } cases[] = {
        {"a link to the player's file", false, true, false},
        {"a file of the player's own", false, false, true},
        {"a file another account made", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.mkdir("shared");
        const fs::path secret = dir.write("private/secret", "the player's own");
        const fs::path moved = dir.write("elsewhere/moved", "not the file being written");
        if (c.others && ::chown(moved.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file to another account";
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto file = TempFile::create_in(fd, folder / "a.zip");
        ::close(fd);
        ASSERT_TRUE(file) << file.error().message;
        ASSERT_TRUE(file->write("the archive"));
        const fs::path temporary = file->temp_path();
        // The rename-step hook runs during commit. It swaps the temporary name for a link to the
        // secret or for the moved file, as another process in a shared folder might.
        file->set_rename_step([&] {
            fs::remove(temporary);
            if (c.link) fs::create_symlink(secret, temporary);
            else fs::rename(moved, temporary);
        });
        // Commit sees that what it renamed is not the file it wrote, and fails with a message
        // naming the target.
        auto r = file->commit();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "文件在写入时被替换：" + (folder / "a.zip").string());
        // The secret keeps its content in every case, so nothing was written through the link.
        EXPECT_EQ(read_text(secret), "the player's own");
        // The player's own file stays under a.zip; a link or a foreign file is removed, leaving
        // the folder empty.
        if (c.stays) {
            EXPECT_EQ(read_text(folder / "a.zip"), "not the file being written");
            EXPECT_EQ(test::entry_names(folder), std::vector<std::string>{"a.zip"});
        } else {
            EXPECT_EQ(test::entry_names(folder), std::vector<std::string>{});
        }
    }
}

TEST(ReadFile, NamesThePathOnFailure) {
    TempDir dir;
    auto r = read_file(dir / "missing.txt");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("missing.txt"), std::string::npos);
    // Bytes are read raw, embedded NUL included, from a file with a non-ASCII name.
    dir.write("有.txt", std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir / "有.txt").value(), std::string("a\0b", 3));
}

TEST(PathText, ReplacesInvalidBytes) {
    // The invalid byte is replaced by the three-byte replacement character; valid UTF-8 passes
    // through unchanged.
    EXPECT_EQ(path_text(fs::path("/a/\xff" "b")), "/a/\xEF\xBF\xBD" "b");
    EXPECT_EQ(path_text(fs::path("/世界")), "/世界");
}

}  // namespace
}  // namespace quarn
