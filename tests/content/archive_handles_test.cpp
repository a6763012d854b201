// What another account of a shared game folder may put in an archive writer's way: a top folder
// made a link (to what only the owner may read); once the archive's files are listed, a file or a
// folder swapped for a link, a FIFO or another folder; once its temporary file is made, or as it
// is renamed, a link put at the temporary name. The archive never carries what a link leads to and
// never writes through one: the writer says which file changed under it, and leaves no name that
// is not the file it wrote. What the game itself does meanwhile (a file saved by renaming a new
// one over it) is packed as it then is.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "auth/skin_pack.hpp"
#include "content/commands.hpp"
#include "install/instance_handle.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util/zip.hpp"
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

TEST(ArchiveHandles, ALinkOrAnotherKindOfFileOrFolderSwappedAfterTheListingIsNeverReadAndTheWriterSaysWhich) {
    struct Swap {
        const char* what;
        std::function<void(const SharedGame&, const fs::path& at)> make;
    };
    const Swap link{"a file swapped for a link to the owner's file", [](const SharedGame& g, const fs::path& at) {
                        fs::remove(at);
                        fs::create_symlink(g.secret(), at);
                    }};
    const Swap fifo{"a file swapped for a FIFO", [](const SharedGame&, const fs::path& at) {
                        fs::remove(at);
                        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
                    }};
    const Swap folder{"a folder swapped for a link to the owner's folder", [](const SharedGame& g, const fs::path& at) {
                          fs::remove_all(at);
                          fs::create_directory_symlink(g.dir() / "owner/folder", at);
                      }};
    const Swap other_folder{"a folder swapped for another folder", [](const SharedGame&, const fs::path& at) {
                                fs::rename(at, at.string() + ".old");
                                put(at / "a.cfg", "another folder's");
                                put(at / "r.0.0.mca", "another folder's");
                            }};
    const struct {
        const Writer& writer;
        const Swap& swap;
        std::string swapped;  // below the game folder, and what the failure names
    } cases[] = {
        {kExport, link, "mods/zz.jar"},
        {kExport, fifo, "mods/big.jar"},
        {kExport, folder, "config/sub"},
        {kExport, other_folder, "config/sub"},
        {kBackup, link, "saves/Survival/level.dat"},
        {kBackup, fifo, "saves/Survival/region/r.0.0.mca"},
        {kBackup, folder, "saves/Survival/region"},
        {kBackup, other_folder, "saves/Survival/region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.writer.what) + ", " + c.swap.what);
        const SharedGame g;
        const fs::path at = g.game() / c.swapped;
        {
            const Steps steps({.listed = [&] { c.swap.make(g, at); }});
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

// The game saves a file by writing a new one under a temporary name in the same folder and renaming
// it over the old one. When that happens between the listing and the reading, the archive holds
// the file as it now is, whole, and not the temporary name, which is gone.
TEST(ArchiveHandles, AFileTheGameSavesByRenameIsPackedAsItNowIs) {
    const std::string saved_jar = noise(70000), saved_region = noise(50000);
    const struct {
        const Writer& writer;
        std::vector<std::pair<std::string, std::string>> saved;  // below the game folder, with what it now holds
        std::string archived;  // what the entries are named by, below the game folder
    } cases[] = {
        {kExport, {{"mods/zz.jar", "the mod, saved again"}, {"mods/big.jar", saved_jar}, {"config/sub/a.cfg", "saved"}}, "overrides/"},
        {kBackup, {{"saves/Survival/level.dat", "the level, saved again"}, {"saves/Survival/region/r.0.0.mca", saved_region}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer.what);
        const SharedGame g;
        // The game's temporary files, there when the files are listed.
        for (const auto& [rel, content] : c.saved) put(g.game() / (rel + ".tmp12345"), content);
        std::string written;
        {
            const Steps steps({.listed = [&] {
                for (const auto& [rel, content] : c.saved)
                    fs::rename(g.game() / (rel + ".tmp12345"), g.game() / rel);
            }});
            auto r = c.writer.write(g.root());
            ASSERT_TRUE(r) << r.error().message;
            written = *r;
        }
        auto zip = ZipReader::open(written);
        ASSERT_TRUE(zip) << zip.error().message;
        for (const auto& [rel, content] : c.saved) {
            const std::string name = c.archived + (c.writer.folder == std::string("backups") ? rel.substr(6) : rel);
            EXPECT_TRUE(zip->read(name).value() == content) << name;
            EXPECT_FALSE(zip->find(name + ".tmp12345")) << name;
        }
        EXPECT_EQ(test::entry_names(g.dir() / "root" / c.writer.folder), std::vector<std::string>{fs::path(written).filename()});
        g.secret_untouched();
    }
}

// Another account of a shared game folder makes a top folder of an export or a backup a link to
// a folder only the owner may read: the writer never reads through it, and says so. The player's
// own link there is followed like any folder.
TEST(ArchiveHandles, ALinkAnotherAccountPutsAtATopFolderIsNeverFollowed) {
    const uid_t other = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to act as another account";
    if (!test::as_user(other, [] { return std::vector<std::string>{}; }).empty())
        GTEST_SKIP() << "cannot take on another account's identity here";
    const struct {
        const Writer& writer;
        std::string linked;  // below the game folder
        std::string to;      // the owner's folder it leads to
    } cases[] = {
        {kExport, "mods", "owner/folder"},
        {kExport, "config", "owner/folder"},
        {kBackup, "saves/Survival", "owner/folder"},
        {kBackup, "saves", "owner/saves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.writer.what) + ", " + c.linked);
        const SharedGame g;
        g.dir().write("owner/saves/Survival/level.dat", kSecret);
        // The game folder is shared: the other account may write it; the owner's folder it may not read.
        for (const fs::path& p : {g.dir().path(), g.dir() / "root", g.dir() / "root/versions", g.game(), g.game() / "saves"})
            fs::permissions(p, fs::perms::all);
        fs::permissions(g.dir() / "owner", fs::perms::owner_all);
        const fs::path at = g.game() / c.linked, to = g.dir() / c.to;
        const auto made = test::as_user(other, [&] {
            std::error_code ec;
            fs::rename(at, at.string() + ".old", ec);
            if (!ec) fs::create_directory_symlink(to, at, ec);
            return std::vector<std::string>{ec ? ec.message() : "linked"};
        });
        ASSERT_EQ(made, std::vector<std::string>{"linked"});
        EXPECT_EQ(failure_of(c.writer.write(g.root())), "路径经其他账户创建的符号链接指向别处，已拒绝读取：" +
                                                            (c.linked == "saves" ? at / "Survival" : at).string());
        EXPECT_EQ(test::entry_names(g.dir() / "root" / c.writer.folder), std::vector<std::string>{});
        g.secret_untouched();
        // The same link made by the owner is theirs, and followed.
        fs::remove(at);
        fs::create_directory_symlink(to, at);
        auto r = c.writer.write(g.root());
        ASSERT_TRUE(r) << r.error().message;
        auto zip = ZipReader::open(*r);
        ASSERT_TRUE(zip) << zip.error().message;
        bool holds_secret = false;
        for (const ZipEntry& e : zip->entries()) holds_secret = holds_secret || zip->read(e).value_or("") == kSecret;
        EXPECT_TRUE(holds_secret);
    }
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
            const Steps steps({.created = [&](const fs::path& temp) {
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
    // A link moved onto the temporary name after its last look, as it is renamed into place: the
    // rename takes the link to the archive's name, and the writer takes that name away again.
    for (const Writer* w : {&kExport, &kBackup, &skin}) {
        SCOPED_TRACE(std::string(w->what) + ", at the rename");
        const SharedGame g;
        const fs::path folder = g.dir() / "root" / w->folder;
        {
            const Steps steps({.renaming = [&](const fs::path& temp) {
                fs::remove(temp);
                fs::create_symlink(g.secret(), temp);
            }});
            const std::string failure = failure_of(w->write(g.root()));
            EXPECT_NE(failure.find("文件在写入时被替换：" + folder.string() + "/"), std::string::npos) << failure;
        }
        g.secret_untouched();
        EXPECT_EQ(test::entry_names(folder), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quarn::content
