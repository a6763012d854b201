#pragma once
// The desktop around the program: opening a folder in the file manager and the system's
// open-file and choose-folder dialogs.
//
// On this system a folder opens through xdg-open (else gio open), started and never waited
// for; the dialogs are zenity's (else kdialog's). The page writes file filters in the Windows
// form ("label|*.jar;*.zip|label|*.*"); `picker_command` turns them into the form of the
// dialog program of a given platform, so the translation is tested for every platform here.
//
// Test doubles, chosen by the environment, so that nothing opens on the machine in tests:
//   QUARN_OPEN_DOUBLE=FILE    a folder to open is appended to FILE as one line instead;
//   QUARN_PICKER_DOUBLE=FILE  a dialog answers the lines of FILE as the chosen paths (a missing
//                             or empty FILE is a cancelled dialog); each request is appended to
//                             FILE.log as one line: kind ("files" or "folder"), title, filter
//                             and multi ("1" or "0"), separated by tabs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"

namespace quarn::platform {

// One label and its patterns of a Windows file-dialog filter.
struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;  // "*.jar", "java.exe", "*.*"
};

// Reads "label|patterns|label|patterns…" (patterns separated by ";"); a label without patterns
// at the end is dropped, empty patterns are skipped.
std::vector<FileFilter> parse_file_filter(std::string_view filter);

enum class PickerKind { files, folder };
enum class PickerProgram { powershell, zenity, kdialog };

struct PickerRequest {
    PickerKind kind = PickerKind::files;
    std::string title;
    std::string filter;  // Windows form, files only
    bool multi = false;
};

struct PickerCommand {
    std::string program;
    std::vector<std::string> args;
};

// The command line that shows the dialog with `program` on `os`: PowerShell's Windows Forms
// dialogs (title and filter inside single quotes, a quote doubled), or zenity's and kdialog's
// (each filter label with its patterns in their syntax; "*.*" becomes "*", which also matches
// names without a dot on this system). The chosen paths come out one per line.
PickerCommand picker_command(const OsInfo& os, PickerProgram program, const PickerRequest& request);

// The chosen paths of a dialog's output: lines (a "\r" before the "\n" dropped), each trimmed
// of blanks, the empty ones dropped. The bytes are kept as they are.
std::vector<std::string> picker_output_lines(std::string_view output);

// Shows the dialog and waits for the user: the chosen paths, empty when cancelled (a folder
// dialog answers at most one). The error says why no dialog could be shown: no dialog program
// could be started, or the program failed (not a cancel).
struct PickResult {
    std::vector<std::string> paths;
    std::optional<std::string> error;
    std::string detail;  // the dialog program's own words, for the log
};

// Whether a dialog program that ended with `code` and wrote `err_text` failed, and why in the
// user's words: exit 1 is a cancel unless the program said something on its error stream other
// than the toolkit's warnings (zenity without a display: "cannot open display"); any other code
// but 0 is a failure.
std::optional<std::string> picker_failure(std::string_view program, int code, std::string_view err_text);
PickResult pick(const PickerRequest& request);

// Opens `folder` in the file manager without waiting for it. The message: why no opener
// could be started.
std::optional<std::string> open_in_file_manager(const std::filesystem::path& folder);

}  // namespace quarn::platform
