// What another account of a shared game folder may put in an archive writer's way: once the
// archive's files are listed, a file or a folder swapped for a link (to what only the owner may
// read) or for another file; once its temporary file is made, a link put at the temporary name.
// The archive never carries what a link leads to and never writes through one: the writer says
// which file changed under it, and publishes nothing that is not the file it wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "auth/skin_pack.hpp"
#include "content/commands.hpp"
#include "install/instance_handle.hpp"
#include "support/temp_dir.hpp"
#include "util/zip_files.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "the owner's own words, which no one else may read";

// The steps a test takes while an archive is written, for as long as it lives.
class Steps {
public:
    explicit Steps(ZipWriteSteps steps) { set_zip_write_steps(std::move(steps)); }
    ~Steps() { set_zip_write_steps({}); }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
};

std::string noise(std::size_t n) {
    std::mt19937_64 rng(n);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A game folder with an instance, its mods, settings and a world, and beside it what only its owner
// may read: a file, and a folder of files named as those of the game folder are.
class SharedGame {
public:
    SharedGame() {
        dir_.write("root/versions/1.20.1/1.20.1.json", R"({"id":"1.20.1"})");
        // Some files are long enough to be streamed into the archive rather than held.
        dir_.write("root/versions/1.20.1/mods/big.jar", noise(40000));
        dir_.write("root/versions/1.20.1/mods/zz.jar", "the mod");
        dir_.write("root/versions/1.20.1/config/sub/a.cfg", "the setting");
        dir_.write("root/versions/1.20.1/saves/Survival/level.dat", "the level");
        dir_.write("root/versions/1.20.1/saves/Survival/region/r.0.0.mca", noise(40000));
        for (const char* rel : {"owner/secret.txt", "owner/folder/a.cfg", "owner/folder/r.0.0.mca"}) {
            const fs::path p = dir_.write(rel, kSecret);
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    std::string root() const { return (dir_ / "root").string(); }
    fs::path game() const { return dir_ / "root/versions/1.20.1"; }
    fs::path secret() const { return dir_ / "owner/secret.txt"; }
    // The secret as it was: its bytes and its mode.
    void secret_untouched() const {
        EXPECT_EQ(test::read_text(secret()), kSecret);
        EXPECT_EQ(fs::status(secret()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
};

std::string failure_of(const Result<std::string>& r) { return r ? "written: " + *r : r.error().message; }

void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

struct Writer {
    const char* what;
    const char* folder;  // where the archive goes, under the root
    std::function<Result<std::string>(const std::string& root)> write;
};

const Writer kExport{"an export", "exports", [](const std::string& root) { return export_pack(root, "1.20.1"); }};
const Writer kBackup{"a backup", "backups", [](const std::string& root) { return backup_save(root, "1.20.1", "Survival"); }};

TEST(ArchiveHandles, AFileOrFolderSwappedAfterTheListingIsNeverReadAndTheWriterSaysWhich) {
    struct Swap {
        const char* what;
        std::function<void(const SharedGame&, const fs::path& at)> make;
    };
    const Swap link{"a file swapped for a link to the owner's file", [](const SharedGame& g, const fs::path& at) {
                        fs::remove(at);
                        fs::create_symlink(g.secret(), at);
                    }};
    const Swap other{"a file swapped for another file", [](const SharedGame&, const fs::path& at) {
                         put(at.string() + ".new", kSecret);
                         fs::rename(at.string() + ".new", at);
                     }};
    const Swap folder{"a folder swapped for a link to the owner's folder", [](const SharedGame& g, const fs::path& at) {
                          fs::remove_all(at);
                          fs::create_directory_symlink(g.dir() / "owner/folder", at);
                      }};
    const struct {
        const Writer& writer;
        const Swap& swap;
        std::string swapped;  // below the game folder, and what the failure names
    } cases[] = {
        {kExport, link, "mods/zz.jar"},
        {kExport, other, "mods/zz.jar"},
        {kExport, folder, "config/sub"},
        {kBackup, link, "saves/Survival/level.dat"},
        {kBackup, other, "saves/Survival/level.dat"},
        {kBackup, folder, "saves/Survival/region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.writer.what) + ", " + c.swap.what);
        const SharedGame g;
        const fs::path at = g.game() / c.swapped;
        {
            const Steps steps({.listed = [&] { c.swap.make(g, at); }, .created = {}});
            EXPECT_EQ(failure_of(c.writer.write(g.root())), "文件在写入压缩包时被替换：" + at.string());
        }
        // Nothing was published: the folder holds no archive, nor anything left of one.
        EXPECT_EQ(test::entry_names(g.dir() / "root" / c.writer.folder), std::vector<std::string>{});
        g.secret_untouched();
    }
    // Left alone, each writer writes its archive.
    const SharedGame g;
    for (const Writer* w : {&kExport, &kBackup}) EXPECT_TRUE(w->write(g.root())) << w->what;
}

TEST(ArchiveHandles, ATemporaryFileReplacedByALinkIsNeverWrittenThroughNorPublished) {
    auth::Account offline;
    offline.kind = "offline";
    offline.username = "Steve";
    offline.skin = "data:image/png;base64,aGk=";
    const Writer skin{"a skin pack", "versions/1.20.1/resourcepacks", [&](const std::string& root) -> Result<std::string> {
                          auto game_root = QUARN_TRY(install::open_root(root, install::RootUse::game));
                          auto instance = QUARN_TRY(install::open_instance(game_root, "1.20.1", "isolated"));
                          QUARN_TRY(auth::sync_offline_skin_pack(instance, offline));
                          return std::string("the skin pack");
                      }};
    for (const Writer* w : {&kExport, &kBackup, &skin}) {
        SCOPED_TRACE(w->what);
        const SharedGame g;
        const fs::path folder = g.dir() / "root" / w->folder;
        std::string temporary;
        {
            const Steps steps({.listed = {}, .created = [&](const fs::path& temp) {
                                   temporary = temp.filename().string();
                                   fs::remove(temp);
                                   fs::create_symlink(g.secret(), temp);
                               }});
            const std::string failure = failure_of(w->write(g.root()));
            EXPECT_NE(failure.find("文件在写入时被替换：" + folder.string() + "/"), std::string::npos) << failure;
        }
        g.secret_untouched();
        // The link the other account made stays where it put it; nothing else was published.
        EXPECT_EQ(test::entry_names(folder), std::vector<std::string>{temporary});
        EXPECT_TRUE(fs::is_symlink(folder / temporary));
        EXPECT_FALSE(fs::exists(g.game() / "options.txt")) << "the options name no pack that was not written";
    }
}

}  // namespace
}  // namespace quarn::content
