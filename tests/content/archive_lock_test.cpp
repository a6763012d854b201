// Anyone who may read the folder an archive is written into can lock it for a moment (a backup
// program, an indexer, another Quarn): every archive writer waits for such a brief lock and then
// writes its archive. The holder here lets its lock go at the moment a writer has found it held,
// so a writer that does not wait fails whatever the machine's speed, and one that waits finds the
// folder free at its next try. (A flock belongs to the opened folder: one taken through an opening
// of the test's own is met as another process's is, and let go at once, with no other process to
// wait for.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "auth/skin_pack.hpp"
#include "content/commands.hpp"
#include "install/instance_handle.hpp"
#include "support/temp_dir.hpp"

// Every flock of this test program comes here. While armed, a shared lock refused on the armed
// folder runs `let_go` once, before the refusal reaches the caller.
namespace {
std::atomic<bool> lock_armed{false};
dev_t armed_dev = 0;
ino_t armed_ino = 0;
std::function<void()> let_go;
std::atomic<int> refusals{0};
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
    const int r = static_cast<int>(::syscall(SYS_flock, fd, operation));
    if (r != 0 && errno == EWOULDBLOCK && (operation & LOCK_SH) && lock_armed.load()) {
        const int err = errno;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == armed_dev && st.st_ino == armed_ino && lock_armed.exchange(false)) {
            ++refusals;
            let_go();
        }
        errno = err;
    }
    return r;
}

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveLock, EveryWriterWaitsForABriefLockOnItsFolder) {
    test::TempDir dir;
    const fs::path root = dir / "root";
    dir.write("root/versions/1.20.1/1.20.1.json", R"({"id":"1.20.1"})");
    dir.write("root/versions/1.20.1/saves/Survival/level.dat", "level");
    dir.write("root/versions/1.20.1/mods/a.jar", "jar");

    // Each writer answers its failure's message, or nothing once it has written its archive.
    const auto message = [](const auto& r) { return r ? std::optional<std::string>() : r.error().message; };
    auth::Account offline;
    offline.kind = "offline";
    offline.username = "Steve";
    offline.skin = "data:image/png;base64,aGk=";
    struct Writer {
        const char* folder;  // under the root
        std::function<std::optional<std::string>()> write;
    };
    const Writer writers[] = {
        {"backups", [&] { return message(backup_save(root.string(), "1.20.1", "Survival")); }},
        {"exports", [&] { return message(export_pack(root.string(), "1.20.1")); }},
        {"resourcepacks",
         [&] {
             auto game = install::open_root(root.string(), install::RootUse::game);
             auto instance = install::open_instance(game.value(), "x", "shared");  // its game folder: the root
             return message(auth::sync_offline_skin_pack(instance.value(), offline));
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.folder);
        const fs::path folder = dir.mkdir(std::string("root/") + w.folder);
        int other = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        armed_dev = st.st_dev;
        armed_ino = st.st_ino;
        let_go = [&] { ::close(std::exchange(other, -1)); };
        refusals = 0;
        lock_armed = true;
        const std::optional<std::string> failed = w.write();
        lock_armed = false;
        EXPECT_EQ(refusals.load(), 1) << "the writer never found the folder held";
        EXPECT_EQ(failed, std::nullopt);
        EXPECT_FALSE(test::entry_names(folder).empty());
        if (other >= 0) ::close(other);
    }
}

}  // namespace
}  // namespace quarn::content
