// Screenshots (order, filters, the bound of one reply) and the crash analysis of realistic
// reports and logs.
#include <gtest/gtest.h>

#include <fstream>

#include "content/commands.hpp"
#include "content/crash.hpp"
#include "content/screenshots.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Moves the file's modification time into the past; a larger `seconds_ago` means an older file, so
// the listing order below follows these numbers.
void set_time(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(Screenshots, NewestFirstPngOnlyWithinTheReplyBound) {
    TempDir dir;
    const fs::path shots = dir / "root/versions/demo/screenshots";
    dir.write("root/versions/demo/demo.json", "{}");
    const std::string old_shot = test::png_picture(2, 2, 10), new_shot = test::png_picture(1, 1, 20);
    const std::string mid_shot = test::png_picture(300, 200, 30);
    // The bound test further down allows one byte more than the newest picture. `mid_shot` must be
    // larger than that so it cannot fit in what is left.
    ASSERT_GT(mid_shot.size(), new_shot.size());
    set_time(dir.write("root/versions/demo/screenshots/old.png", old_shot), 300);
    // The upper-case extension is still listed, and at 10 seconds this is the newest picture that
    // is kept.
    set_time(dir.write("root/versions/demo/screenshots/shot.PNG", new_shot), 10);
    set_time(dir.write("root/versions/demo/screenshots/mid.png", mid_shot), 100);
    // What the program cannot decode the page would show broken: left out, as if unreadable.
    set_time(dir.write("root/versions/demo/screenshots/broken.png", "NOT A PICTURE"), 5);
    // The truncated copy and the text above are newer than every listed picture (7 and 5 seconds).
    // Had they been listed, they would come first.
    set_time(dir.write("root/versions/demo/screenshots/cut.png", new_shot.substr(0, new_shot.size() - 20)), 7);
    // Neither a non-PNG name nor a directory with a PNG name may appear in the list.
    dir.write("root/versions/demo/screenshots/notes.txt", "x");
    dir.mkdir("root/versions/demo/screenshots/dir.png");
    {
        std::ofstream big(shots / "huge.png", std::ios::binary);
        // Seeking to the limit and writing one byte gives a file of `kScreenshotMaxFile + 1` bytes
        // without writing its content.
        big.seekp(kScreenshotMaxFile);  // one byte over the limit, sparse
        big.put('x');
    }

    auto all = list_screenshots((dir / "root").string(), "demo");
    ASSERT_TRUE(all) << all.error().message;
    const auto& items = *all;
    // Only old, mid and shot remain: broken, cut, huge, notes.txt and dir.png are all left out.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].file_name, "shot.PNG");
    // The data URL carries the whole file, base64-encoded behind the PNG media type.
    EXPECT_EQ(items[0].data_url, "data:image/png;base64," + base64_encode(new_shot));
    EXPECT_EQ(items[1].file_name, "mid.png");
    EXPECT_EQ(items[2].file_name, "old.png");
    EXPECT_EQ(items[2].size, old_shot.size());

    // Past the bound the older pictures are listed without their pixels.
    const auto bounded = *list_screenshot_items(shots, new_shot.size() + 1);
    ASSERT_EQ(bounded.size(), 3u);
    EXPECT_FALSE(bounded[0].data_url.empty());
    // mid and old both have an empty data URL, so once a picture is past the bound every older one
    // loses its pixels, whatever its own size.
    EXPECT_TRUE(bounded[1].data_url.empty());
    EXPECT_TRUE(bounded[2].data_url.empty());
    EXPECT_EQ(bounded[1].size, mid_shot.size());

    // A screenshot folder that does not exist gives an empty list, not an error; the dereference
    // would fail otherwise.
    EXPECT_TRUE(list_screenshot_items(dir / "missing")->empty());
    ASSERT_TRUE(delete_screenshot((dir / "root").string(), "demo", "shot.PNG"));
    EXPECT_FALSE(fs::exists(shots / "shot.PNG"));
    // Deleting the same name a second time fails because the file is already gone.
    EXPECT_TRUE(delete_screenshot((dir / "root").string(), "demo", "shot.PNG").error().message.starts_with("删除失败："));
    EXPECT_TRUE(delete_screenshot((dir / "root").string(), "demo", "dir.png").error().message.starts_with("删除失败："));
    EXPECT_TRUE(fs::is_directory(shots / "dir.png"));
}

// Each hint starts with one of these heads; the tests compare heads only, not the rest of the
// wording.
const std::string kOom = "【内存溢出】";
const std::string kJava = "【Java 版本过低】";
const std::string kDeps = "【缺少前置模组或版本冲突】";
const std::string kRender = "【渲染模组冲突】";
const std::string kMixin = "【模组 Mixin 冲突】";
const std::string kGeneral = "已读取最新日志/报告文件。";
const std::string kSuspect = "【疑似出错的模组】";

// Keeps, in hint order, every head a hint starts with; hints that start with none are dropped.
// Comparing the result to a list checks both which rules fired and in what order.
std::vector<std::string> hint_heads(const std::vector<std::string>& hints) {
    std::vector<std::string> out;
    for (const auto& h : hints) {
        for (const auto& head : {kOom, kJava, kDeps, kRender, kMixin, kGeneral, kSuspect})
            if (h.starts_with(head)) out.push_back(head);
    }
    return out;
}

TEST(CrashAnalysis, HintsOfRealisticReports) {
    // The report holds OutOfMemoryError and the lower-case ids optifine and sodium in its mod
    // list, so both the memory rule and the renderer rule fire.
    const std::string forge_report =
        "---- Minecraft Crash Report ----\n// Quite honestly, I wouldn't worry myself about that.\n\n"
        "Time: 2024-03-01 12:00:00\nDescription: Initializing game\n\njava.lang.OutOfMemoryError: Java heap space\n"
        "\tat net.minecraft.client.Minecraft.<init>(Minecraft.java:123)\n\n-- System Details --\n"
        "\tMod List: \n\t\toptifine-HD_U_I6.jar |OptiFine |optifine |1.20.1_HD_U_I6\n"
        "\t\tsodium-fabric-0.5.8.jar |Sodium |sodium |0.5.8\n";
    const std::string fabric_log =
        "[12:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\r\n"
        "[12:00:02] [main/ERROR]: Incompatible mods found!\r\n"
        "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or each other!\r\n"
        "A potential solution has been determined:\r\n\t - Install fabric-api, any version.\r\n"
        "Unmet dependency listing:\r\n\t - Mod 'Sodium Extra' (sodium-extra) requires any version of fabric-api\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> heads;
    };
    // The second case shows that capitalised names alone do not trigger the renderer rule; only
    // the general hint comes back.
    const Case cases[] = {
        {"memory and renderers, in rule order", forge_report, {kOom, kRender}},
        {"capitalised renderer names only", "OptiFine with Sodium and Iris", {kGeneral}},
        {"java version", "java.lang.UnsupportedClassVersionError: class file version 65.0", {kJava}},
        {"missing dependencies", fabric_log, {kDeps}},
        {"mixin", "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected issue",
         {kMixin}},
        {"everything", "OutOfMemoryError UnsupportedClassVersionError Mod resolution failed optifine iris MixinApplyError",
         {kOom, kJava, kDeps, kRender, kMixin}},
        {"nothing known", "Stopping!", {kGeneral}},
    };
    for (const auto& c : cases) EXPECT_EQ(hint_heads(crash_hints(c.text)), c.heads) << c.what;
}

TEST(CrashAnalysis, HintsNameTheModTheReportPointsAt) {
    struct Case {
        const char* what;
        std::string text;
        std::string contains;  // empty: no hint names a mod
    };
    const Case cases[] = {
        {"forge, entry on the next line",
         "-- Head --\nThread: Render thread\nSuspected Mods: \n\tCreate (create), Version: 0.5.1\n\t\tIssue tracker",
         "【疑似出错的模组】崩溃报告指向「Create (create)」"},
        {"forge, entry on the same line", "Suspected Mod: Iris (iris), Version: 1.6\r\n", "「Iris (iris)」"},
        {"none suspected", "Suspected Mods: NONE\nStacktrace:\n", ""},
        {"fabric, bare id",
         "Unmet dependency listing:\r\n\t - Mod 'Sodium Extra' (sodium-extra) requires any version of fabric-api\r\n",
         "【缺少前置模组或版本冲突】「Sodium Extra」需要前置模组「fabric-api」"},
        {"fabric, quoted name and id",
         "\t - Mod 'Mod Menu' (modmenu) 7.2.1 requires version 0.83.0 or later of mod 'Fabric API' (fabric-api), "
         "which is missing!\n",
         "「Mod Menu」需要前置模组「Fabric API (fabric-api)」"},
        {"a sentence that only says requires", "This mod requires a restart", ""},
    };
    for (const auto& c : cases) {
        const auto hints = crash_hints(c.text);
        bool named = false;
        // `named` turns true only when some hint contains the expected text. An empty `contains`
        // never sets it.
        for (const auto& h : hints) named = named || (!c.contains.empty() && h.find(c.contains) != std::string::npos);
        if (c.contains.empty()) {
            // With nothing expected, no hint may be the suspect-mod hint or a "requires" hint.
            for (const auto& h : hints) EXPECT_FALSE(h.starts_with(kSuspect) || h.find("」需要前置模组「") != std::string::npos) << c.what;
        } else {
            EXPECT_TRUE(named) << c.what << ": " << (hints.empty() ? "" : hints.front());
        }
    }
}

TEST(CrashAnalysis, NewestReportElseTheEndOfTheLog) {
    TempDir dir;
    const fs::path game = dir / "game";
    fs::create_directories(game);

    // An empty game folder has no report and no log. It gives a fixed message and empty content.
    auto none = analyze_game_dir(game);
    EXPECT_FALSE(none.has_crash);
    EXPECT_EQ(none.file_name, "");
    EXPECT_EQ(none.hints, std::vector<std::string>{"当前版本尚未产生崩溃报告，一切运行正常！"});
    EXPECT_EQ(none.content, "");

    // 500 CRLF lines without a crash pattern: the last 120, joined by line feeds.
    std::string log;
    // With 500 lines, the last 120 are 381 to 500. The CR of each CRLF is dropped, and 120 lines
    // joined by line feeds have 119 of them, with none at the end.
    for (int i = 1; i <= 500; ++i) log += "[main/INFO]: line " + std::to_string(i) + "\r\n";
    dir.write("game/logs/latest.log", log);
    auto tail = analyze_game_dir(game);
    EXPECT_FALSE(tail.has_crash);
    EXPECT_EQ(tail.file_name, "latest.log");
    EXPECT_EQ(hint_heads(tail.hints), std::vector<std::string>{kGeneral});
    EXPECT_TRUE(tail.content.starts_with("[main/INFO]: line 381\n[main/INFO]: line 382\n"));
    EXPECT_TRUE(tail.content.ends_with("\n[main/INFO]: line 500"));
    EXPECT_EQ(std::count(tail.content.begin(), tail.content.end(), '\n'), 119);

    // A failure line in the log sets `has_crash` even though only the general hint fires. A short
    // log is returned whole.
    dir.write("game/logs/latest.log", "[main/ERROR]: Failed to load mods\nlast line without feed");
    auto failed = analyze_game_dir(game);
    EXPECT_TRUE(failed.has_crash);
    EXPECT_EQ(hint_heads(failed.hints), std::vector<std::string>{kGeneral});
    EXPECT_EQ(failed.content, "[main/ERROR]: Failed to load mods\nlast line without feed");

    // Reports win over the log; the newest one is read, and its content is cut by characters.
    set_time(dir.write("game/crash-reports/crash-old.txt", "OutOfMemoryError"), 100);
    std::string chinese;
    // Each of the 20000 characters takes 3 bytes in UTF-8. Cut to 12000 characters, the content is
    // 36000 bytes, so nothing is split inside a character.
    for (int i = 0; i < 20000; ++i) chinese += "崩";
    set_time(dir.write("game/crash-reports/crash-new.txt", chinese), 10);
    auto report = analyze_game_dir(game);
    EXPECT_TRUE(report.has_crash);
    EXPECT_EQ(report.file_name, "crash-new.txt");
    EXPECT_EQ(report.content.size(), 12000u * 3);
    EXPECT_EQ(hint_heads(report.hints), std::vector<std::string>{kGeneral});
}

TEST(CrashAnalysis, HintsComeFromTheWholeReport) {
    TempDir dir;
    {
        // 9 MiB: "optifine" at the start, a phrase across the first block boundary, another at the end.
        std::ofstream out(dir.mkdir("game/crash-reports") / "crash.txt", std::ios::binary);
        // "optifine\n" is 9 bytes. With 2^20 − 14 x's, "MixinApplyError" starts 5 bytes before the
        // first 1 MiB boundary: 5 of its 15 bytes lie before it and 10 after. The last lines
        // follow 9 MiB of filler.
        std::string body = "optifine\n" + std::string((1u << 20) - 14, 'x') + "MixinApplyError";
        body.resize(9u << 20, 'y');
        out << body << "\nsodium\njava.lang.UnsupportedClassVersionError: x\n";
    }
    const auto report = analyze_game_dir(dir / "game");
    // The heads come out in rule order (Java, renderer, Mixin), not in the order they appear in
    // the file. Nothing in the text fires the memory or dependency rule.
    EXPECT_EQ(hint_heads(report.hints), (std::vector<std::string>{kJava, kRender, kMixin}));
    // The content is the first 12000 bytes of the report, while the hints came from the whole
    // file.
    EXPECT_EQ(report.content.size(), 12000u);
    EXPECT_TRUE(report.content.starts_with("optifine\nxxx"));
}

TEST(CrashAnalysis, ALargeLogIsReadFromItsEnd) {
    TempDir dir;
    const fs::path log = dir / "latest.log";
    {
        // 64 MiB of one line that never ends, then a broken byte and the lines that matter.
        std::ofstream out(log, std::ios::binary);
        // Writes 64 MiB with no line feed, so a reader that looked for line starts from the front
        // would have to cross all of it.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) out << block;
        out << "\n\xff bad byte\n";
        for (int i = 1; i <= 130; ++i) out << "line " << i << "\r\n";
    }
    const std::string tail = read_log_tail(log, 120, 1 << 20);
    EXPECT_TRUE(tail.starts_with("line 11\n")) << tail.substr(0, 40);
    EXPECT_TRUE(tail.ends_with("line 130"));

    // Fewer lines than wanted within the byte bound: the cut line at the front is dropped.
    const std::string bounded = read_log_tail(log, 1000, 1 << 20);
    EXPECT_TRUE(bounded.starts_with("\xEF\xBF\xBD bad byte\nline 1\n")) << bounded.substr(0, 40);
    // A missing log gives an empty string, using the default line and byte bounds.
    EXPECT_EQ(read_log_tail(dir / "missing.log"), "");
}

}  // namespace
}  // namespace quarn::content
