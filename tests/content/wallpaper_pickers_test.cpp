// The wallpaper actions of the toolbox command and the pickers through the desktop double.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "content/commands.hpp"
#include "support/env.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each call builds a fresh `RecordingApp` and `Job`, so no state carries over between actions.
// Leaving `file` unset sends no `file_path` at all.
Result<json> box(const std::string& action, const std::string& root, std::optional<std::string> file = std::nullopt) {
    test::RecordingApp app;
    Job job(app);
    BoxExtraReq req;
    req.action = action;
    req.root = root;
    req.file_path = std::move(file);
    return box_extra(job, req);
}

// Seeking to `size - 1` and writing one zero byte makes the file exactly `size` bytes long without
// writing its data. Every caller here passes at least 1.
fs::path sparse_file(const fs::path& p, std::uint64_t size) {
    std::ofstream out(p, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\0');
    return p;
}

TEST(Wallpaper, StoredWholeByMediaTypeAndBoundedBySize) {
    TempDir dir;
    const std::string root = (dir / "new-root").string();
    const fs::path stored = dir / "new-root/quarn-wallpaper.dat";
    // Before anything is stored, and while the root folder does not exist yet, the answer is a
    // null `data_uri`.
    EXPECT_EQ(*box("get_wallpaper", root), json({{"data_uri", nullptr}}));

    struct Case {
        const char* name;
        const char* type;
    };
    // The media type comes from the extension, ignoring case. bmp, a name with no extension and a
    // dot-file all get image/png.
    for (const Case c : {Case{"Photo.JPG", "image/jpeg"}, {"pic.JPEG", "image/jpeg"}, {"anim.Gif", "image/gif"},
                         {"a.webp", "image/webp"}, {"picture.bmp", "image/png"}, {"noext", "image/png"},
                         {".hidden", "image/png"}}) {
        const auto file = dir.write(std::string("img/") + c.name, "IMG");
        auto r = box("set_wallpaper", root, file.string());
        ASSERT_TRUE(r) << r.error().message;
        const std::string want = std::string("data:") + c.type + ";base64," + base64_encode("IMG");
        EXPECT_EQ(*r, json({{"data_uri", want}})) << c.name;
        // The stored file holds exactly the data URI that was returned.
        EXPECT_EQ(test::read_text(stored), want);
    }
    const auto empty = dir.write("img/e.webp", "");
    // An empty picture is accepted and gives an empty base64 part.
    EXPECT_EQ((*box("set_wallpaper", root, empty.string()))["data_uri"], "data:image/webp;base64,");

    // 16 MiB exactly is taken; one byte more is refused before reading, the stored one stays.
    const auto edge = sparse_file(dir / "img/edge.png", 16u << 20);
    auto big = box("set_wallpaper", root, edge.string());
    ASSERT_TRUE(big);
    // 16777216 bytes encode to ceil(16777216 / 3) × 4 = 22369624 base64 characters. The
    // "data:image/png;base64," prefix adds 22.
    EXPECT_EQ(fs::file_size(stored), 22369624u + 22);
    const auto over = sparse_file(dir / "img/over.png", (16u << 20) + 1);
    EXPECT_EQ(box("set_wallpaper", root, over.string()).error().message, "壁纸图片请小于 16 MB");
    // A 64 GiB sparse file is refused by its size alone, which the test relies on so the file is
    // never read.
    const auto huge = sparse_file(dir / "img/huge.png", 1ull << 36);  // never read
    EXPECT_EQ(box("set_wallpaper", root, huge.string()).error().message, "壁纸图片请小于 16 MB");
    // Neither refusal touched the picture stored from `edge.png`.
    EXPECT_EQ(fs::file_size(stored), 22369624u + 22);
    using Path = std::optional<std::string>;
    // No path, an empty path, a directory and a missing file all fail with the same read-failure
    // prefix.
    for (const Path& bad : std::vector<Path>{Path(), Path(""), Path((dir / "img").string()), Path((dir / "nope.png").string())})
        EXPECT_TRUE(box("set_wallpaper", root, bad).error().message.starts_with("读取壁纸失败: "));
    // A FIFO (never waited on) and a device are said in words.
    const fs::path fifo = dir / "img/pipe.png";
    // Opening a FIFO for reading would wait for a writer that never comes, so it must be refused
    // by its file type, as the device is.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& special : {fifo, fs::path("/dev/null")})
        EXPECT_EQ(box("set_wallpaper", root, special.string()).error().message, "读取壁纸失败: 不是普通文件");

    // Only a stored picture is given back; clearing always succeeds.
    dir.write("new-root/quarn-wallpaper.dat", "not a picture");
    EXPECT_EQ(*box("get_wallpaper", root), json({{"data_uri", nullptr}}));
    // A stored data URI is given back unchanged, trailing space included.
    dir.write("new-root/quarn-wallpaper.dat", "data:image/gif;base64,R0lG ");
    EXPECT_EQ(*box("get_wallpaper", root), json({{"data_uri", "data:image/gif;base64,R0lG "}}));
    EXPECT_EQ(*box("clear_wallpaper", root), json({{"cleared", true}}));
    EXPECT_FALSE(fs::exists(stored));
    // Clearing again, with nothing stored, still reports success.
    EXPECT_EQ(*box("clear_wallpaper", root), json({{"cleared", true}}));

    // Action names must match exactly: a different case or a trailing space is unknown.
    for (const char* other : {"Get_wallpaper", "get_wallpaper ", ""}) EXPECT_EQ(box(other, root).error().message, "未知操作");
    // The filesystem root is refused as a game folder even when the picture itself is valid.
    EXPECT_TRUE(box("set_wallpaper", "/", (dir / "img/noext").string()).error().message.starts_with("不能把此文件夹用作游戏目录"));
}

TEST(Pickers, AnswerTheDoublesChoiceAndSayWhatWasAsked) {
    TempDir dir;
    // `ScopedEnv` sets the double's answer file for this test. The double reads its choices from
    // that file and appends each request to `answer.log`.
    test::ScopedEnv env;
    const fs::path answer = dir / "answer";
    env.set("QUARN_PICKER_DOUBLE", answer.string());

    // With no answer file, the files picker gives an empty list and the folder picker gives
    // nothing, as a cancel would.
    EXPECT_EQ(*pick_files("选择文件", "模组 (*.jar)|*.jar", true), Paths{});
    EXPECT_EQ(*pick_folder("选择文件夹"), std::nullopt);

    // Spaces and CRs around a line are trimmed, blank lines are skipped, and the invalid byte
    // becomes U+FFFD.
    dir.write("answer", "  /a/one.jar \r\n\n/b/two.jar\n\xff.jar\n");
    EXPECT_EQ(*pick_files("Steve's skin", "PNG|*.png", true), (Paths{"/a/one.jar", "/b/two.jar", "\xEF\xBF\xBD.jar"}));
    EXPECT_EQ(*pick_files("one", "", false), Paths{"/a/one.jar"});
    EXPECT_EQ(*pick_folder("dir"), std::optional<std::string>("/a/one.jar"));
    // One tab-separated line per call: kind, title, filter (empty for folders) and 1 or 0 for
    // multiple choice.
    EXPECT_EQ(test::read_text(dir / "answer.log"),
              "files\t选择文件\t模组 (*.jar)|*.jar\t1\nfolder\t选择文件夹\t\t0\n"
              "files\tSteve's skin\tPNG|*.png\t1\nfiles\tone\t\t0\nfolder\tdir\t\t0\n");
}

// A dialog program that cannot show itself (zenity without a display ends with 1, as a cancel
// does) is an error the page shows; a program that ends with 1 silently is a cancel.
TEST(Pickers, ADialogThatCannotOpenIsAnErrorNotACancel) {
    TempDir bin;
    // A fake zenity found through PATH prints a display error on stderr and exits with 1, the same
    // code a cancel gives.
    bin.write("zenity", "#!/bin/sh\nprintf '(zenity:7): Gtk-WARNING **: 10:00:00.000: cannot open display: \\n' >&2\nexit 1\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    test::ScopedEnv env;
    // The double is unset so the real dialog path runs, and PATH holds only the fake program.
    env.unset("QUARN_PICKER_DOUBLE").set("PATH", bin.path().string());
    auto r = pick_files("选择 java.exe 或 javaw.exe", "Java|java.exe;javaw.exe", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "无法打开文件对话框（zenity 无法连接到图形界面）");
    // The short message names the cause, while the detail keeps zenity's own stderr.
    EXPECT_NE(r.error().detail.find("cannot open display"), std::string::npos) << r.error().detail;
    EXPECT_FALSE(pick_folder("选择游戏目录"));

    // The same exit code with nothing on stderr is read as a cancel, not an error.
    bin.write("zenity", "#!/bin/sh\nexit 1\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    EXPECT_EQ(pick_files("t", "", false).value(), Paths{});
    EXPECT_EQ(pick_folder("t").value(), std::nullopt);
}

}  // namespace
}  // namespace quarn::content
