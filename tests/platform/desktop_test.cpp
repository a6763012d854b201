// The dialogs' command lines on each platform (the page's Windows filter syntax translated) and
// the reading of their output.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quarn::platform {
namespace {

using Args = std::vector<std::string>;

// Filters use the page's Windows syntax: label|patterns pairs, with patterns within a pair split
// by ';'.
const std::string kMods = "Minecraft 模组 (*.jar)|*.jar|所有文件 (*.*)|*.*";
const std::string kJava = "Java (java.exe;javaw.exe)|java.exe;javaw.exe|所有文件 (*.*)|*.*";

TEST(Pickers, FilterSyntaxOfEachPlatform) {
    // A trailing label with no pattern part is dropped, as is a pair whose pattern part is empty.
    const auto f = parse_file_filter(kJava + "|dangling");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].label, "Java (java.exe;javaw.exe)");
    EXPECT_EQ(f[0].patterns, (Args{"java.exe", "javaw.exe"}));
    EXPECT_TRUE(parse_file_filter("").empty());
    EXPECT_TRUE(parse_file_filter("label|").empty());

    // Fields are kind, title, filter and whether several files may be picked.
    const PickerRequest mods{PickerKind::files, "Steve's 模组", kMods, true};
    // On Windows the filter is passed to PowerShell as is. Only the title and filter text go
    // through quote doubling.
    const auto win = picker_command(OsInfo::windows_x64(), PickerProgram::powershell, mods);
    EXPECT_EQ(win.program, "powershell");
    ASSERT_EQ(win.args.size(), 4u);
    EXPECT_EQ(Args(win.args.begin(), win.args.begin() + 3), (Args{"-NoProfile", "-STA", "-Command"}));
    EXPECT_EQ(win.args[3],
              "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.OpenFileDialog; "
              "$d.Title = 'Steve''s 模组'; $d.Filter = '" + kMods + "'; $d.Multiselect = $true; "
              "if ($d.ShowDialog() -eq 'OK') { $d.FileNames | ForEach-Object { Write-Output $_ } }");
    // On Windows the requested program is ignored, and PowerShell is used even when zenity is
    // asked for. A folder dialog sets Description instead of Title.
    EXPECT_EQ(picker_command(OsInfo::windows_x64(), PickerProgram::zenity, {PickerKind::folder, "it's", "", false}).args[3],
              "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
              "$d.Description = 'it''s'; if ($d.ShowDialog() -eq 'OK') { Write-Output $d.SelectedPath }");

    // zenity receives the title as one argument, so no quoting is needed. Each filter becomes
    // "label | patterns" with spaces between patterns, and "*.*" becomes "*".
    const auto zen = picker_command(OsInfo::linux_x64(), PickerProgram::zenity, mods);
    EXPECT_EQ(zen.program, "zenity");
    EXPECT_EQ(zen.args, (Args{"--file-selection", "--title=Steve's 模组", "--multiple", "--separator=\n",
                              "--file-filter=Minecraft 模组 (*.jar) | *.jar", "--file-filter=所有文件 (*.*) | *"}));
    // Each pattern ending in ".exe" is followed by its bare name, so the Linux runtime files match
    // too.
    const auto zen_java = picker_command(OsInfo::linux_x64(), PickerProgram::zenity, {PickerKind::files, "J", kJava, false});
    // The runtime's files here are named java and javaw: the default filter shows them.
    EXPECT_EQ(zen_java.args, (Args{"--file-selection", "--title=J",
                                   "--file-filter=Java (java.exe;javaw.exe) | java.exe java javaw.exe javaw",
                                   "--file-filter=所有文件 (*.*) | *"}));
    // kdialog takes its filters as "patterns|label" lines joined by newlines, in its last
    // argument.
    EXPECT_EQ(picker_command(OsInfo::linux_x64(), PickerProgram::kdialog, {PickerKind::files, "J", kJava, false}).args.back(),
              "java.exe java javaw.exe javaw|Java (java.exe;javaw.exe)\n*|所有文件 (*.*)");
    EXPECT_EQ(picker_command(OsInfo::linux_x64(), PickerProgram::zenity, {PickerKind::folder, "D", "", false}).args,
              (Args{"--file-selection", "--title=D", "--directory"}));

    // kdialog starts in "." and, when several files may be picked, adds "--separate-output" so
    // each path arrives on its own line.
    const auto kde = picker_command(OsInfo::linux_x64(), PickerProgram::kdialog, mods);
    EXPECT_EQ(kde.program, "kdialog");
    EXPECT_EQ(kde.args, (Args{"--title", "Steve's 模组", "--getopenfilename", "--multiple", "--separate-output", ".",
                              "*.jar|Minecraft 模组 (*.jar)\n*|所有文件 (*.*)"}));
    EXPECT_EQ(picker_command(OsInfo::linux_x64(), PickerProgram::kdialog, {PickerKind::folder, "D", "", false}).args,
              (Args{"--title", "D", "--getexistingdirectory", "."}));
}

// PowerShell ends a single-quoted string at any of its four single quotes (' and the
// typographic ‘ ’ ‚ ‛), so each is written twice: a world's name in the title stays text.
TEST(Pickers, EverySingleQuoteOfPowerShellIsDoubled) {
    struct Case {
        std::string title, quoted;
    };
    const std::vector<Case> cases = {
        {"Steve's", "Steve''s"},
        {"Steve\u2019s", "Steve\u2019\u2019s"},
        {"\u2018a\u201Ab\u201B", "\u2018\u2018a\u201A\u201Ab\u201B\u201B"},
        {"x\u2019; Remove-Item C:\\ -Recurse; \u2019", "x\u2019\u2019; Remove-Item C:\\ -Recurse; \u2019\u2019"},
        {"“双引号” \u2020\u2014", "“双引号” \u2020\u2014"},  // other characters stay as they are
    };
    // The folder title and the filter text must both go through the same doubling.
    for (const auto& c : cases) {
        const auto folder = picker_command(OsInfo::windows_x64(), PickerProgram::powershell, {PickerKind::folder, c.title, "", false});
        EXPECT_NE(folder.args[3].find("$d.Description = '" + c.quoted + "';"), std::string::npos) << folder.args[3];
        const auto files =
            picker_command(OsInfo::windows_x64(), PickerProgram::powershell, {PickerKind::files, "T", c.title + "|*.*", false});
        EXPECT_NE(files.args[3].find("$d.Filter = '" + c.quoted + "|*.*';"), std::string::npos) << files.args[3];
    }
}

// Exit 0, or exit 1 with empty or Gtk diagnostic output, counts as no failure. A "cannot open
// display" line turns exit 1 into the display failure. Other output on exit 1, or any other code,
// becomes an error naming the program and code.
TEST(Pickers, ADialogProgramThatCouldNotShowItselfIsAFailureNotACancel) {
    struct Case {
        int code;
        std::string err;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {0, "", std::nullopt},
        {1, "", std::nullopt},  // cancelled
        {1, "Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent.\n", std::nullopt},
        {1, "(zenity:42): Gtk-WARNING **: cannot load module\n", std::nullopt},
        {1, "(zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: \n",
         "无法打开文件对话框（zenity 无法连接到图形界面）"},
        {1, "cannot open display: :0\n", "无法打开文件对话框（zenity 无法连接到图形界面）"},
        {1, "kdialog: Unknown option 'x'\n", "无法打开文件对话框（zenity 出错，退出码 1）"},
        {255, "", "无法打开文件对话框（zenity 出错，退出码 255）"},
    };
    for (const auto& c : cases) EXPECT_EQ(picker_failure("zenity", c.code, c.err), c.failure) << c.code << " " << c.err;
}

// Output is split on newlines. Spaces, tabs and carriage returns are trimmed from each line, and
// lines left empty are dropped.
TEST(Pickers, OutputLinesTrimmedAndBlankOnesDropped) {
    EXPECT_EQ(picker_output_lines("  /a b/c.jar \r\n\r\n\t\n/d.jar"), (Args{"/a b/c.jar", "/d.jar"}));
    EXPECT_TRUE(picker_output_lines("").empty());
    EXPECT_TRUE(picker_output_lines(" \r\n").empty());
}

}  // namespace
}  // namespace quarn::platform
