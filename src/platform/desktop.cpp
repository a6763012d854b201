/*
 * Builds and runs the platform's dialog programs for choosing files or folders, and opens folders
 * in the file manager. A request flows from pick into picker_command, which turns the
 * Windows-style filter into zenity or kdialog arguments (or a PowerShell script) through
 * parse_file_filter and joined_patterns. picker_output_lines then splits the child's output into
 * paths, and picker_failure judges its exit code and error text. When the test-double variables
 * are set, pick and open_in_file_manager use files instead, serialised by one shared mutex.
 */
#include "platform/desktop.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

#include "platform/process.hpp"

namespace quarn::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Always yields at least one piece: "a||b" split at '|' gives "a", "", "b", and an empty string
// gives one empty piece, so callers skip empties themselves.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// PowerShell's escape inside a single-quoted string: a quote is written twice. PowerShell
// takes the typographic single quotes (U+2018 to U+201B) for ' as well, so they are doubled too.
std::string ps_quoted(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '\'') {
            out += '\'';
        } else if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && s[i + 2] >= '\x98' && s[i + 2] <= '\x9B') {
            const std::string_view quote = s.substr(i, 3);
            out.append(quote.substr(1)).append(quote);
            i += 2;
        }
    }
    return out;
}

// A Windows pattern in the syntax of this system's dialogs: "*.*" means every file.
std::string unix_pattern(std::string_view p) { return p == "*.*" ? "*" : std::string(p); }

// A program named in a pattern ("java.exe") is, on this system, the file of the same name
// without ".exe" ("java"): both are offered, so the Java filter shows the runtime's own files.
std::string joined_patterns(const FileFilter& f) {
    std::string out;
    auto add = [&](std::string_view p) {
        if (!out.empty()) out += ' ';
        out += unix_pattern(p);
    };
    for (const auto& p : f.patterns) {
        add(p);
        // Only a literal program name counts: "java.exe" also adds "java", while "*.exe" or the
        // bare ".exe" adds nothing.
        const bool plain_program = p.size() > 4 && p.ends_with(".exe") && p.find_first_of("*?[") == std::string::npos;
        if (plain_program) add(std::string_view(p).substr(0, p.size() - 4));
    }
    return out;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one are treated alike, so setting a double's variable to
    // nothing keeps the real behaviour.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// One mutex guards both doubles' files, so concurrent calls append whole lines instead of
// interleaving them.
std::mutex& double_mutex() {
    static std::mutex m;
    return m;
}

PickResult pick_with_double(const fs::path& file, const PickerRequest& r) {
    std::lock_guard lock(double_mutex());
    {
        // The log lives in its own scope, so it is closed, and thereby flushed, while the lock is
        // still held.
        std::ofstream log(fs::path(file.native() + ".log"), std::ios::app | std::ios::binary);
        log << (r.kind == PickerKind::files ? "files" : "folder") << '\t' << r.title << '\t' << r.filter << '\t'
            << (r.multi ? "1" : "0") << '\n';
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    PickResult out;
    out.paths = picker_output_lines(text.str());
    if (r.kind == PickerKind::folder && out.paths.size() > 1) out.paths.resize(1);
    return out;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (auto dir : split_at(path, ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        // X_OK asks whether this process may execute the candidate, and the first PATH entry that
        // allows it is enough. An empty entry is skipped rather than read as the current folder.
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<FileFilter> parse_file_filter(std::string_view filter) {
    std::vector<FileFilter> out;
    const auto pieces = split_at(filter, '|');
    // Pieces are taken in label/pattern pairs: with "A|*.a|B", the lone trailing "B" has no
    // partner and the loop stops before it.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        FileFilter f;
        f.label = std::string(trim_blanks(pieces[i]));
        for (auto p : split_at(pieces[i + 1], ';'))
            if (auto t = trim_blanks(p); !t.empty()) f.patterns.emplace_back(t);
        if (!f.patterns.empty()) out.push_back(std::move(f));
    }
    return out;
}

PickerCommand picker_command(const OsInfo& os, PickerProgram program, const PickerRequest& r) {
    PickerCommand c;
    const bool files = r.kind == PickerKind::files;
    // Windows always gets PowerShell, whatever program was asked for. -STA runs the script in a
    // single-threaded apartment, which Windows Forms dialogs require.
    if (os.name == "windows" || program == PickerProgram::powershell) {
        std::string script = "Add-Type -AssemblyName System.Windows.Forms; ";
        if (files) {
            script += "$d = New-Object System.Windows.Forms.OpenFileDialog; $d.Title = '" + ps_quoted(r.title) +
                      "'; $d.Filter = '" + ps_quoted(r.filter) + "'; $d.Multiselect = $" +
                      (r.multi ? "true" : "false") +
                      "; if ($d.ShowDialog() -eq 'OK') { $d.FileNames | ForEach-Object { Write-Output $_ } }";
        } else {
            script += "$d = New-Object System.Windows.Forms.FolderBrowserDialog; $d.Description = '" +
                      ps_quoted(r.title) + "'; if ($d.ShowDialog() -eq 'OK') { Write-Output $d.SelectedPath }";
        }
        c.program = "powershell";
        c.args = {"-NoProfile", "-STA", "-Command", std::move(script)};
        return c;
    }
    if (program == PickerProgram::zenity) {
        c.program = "zenity";
        c.args = {"--file-selection", "--title=" + r.title};
        if (!files) {
            c.args.emplace_back("--directory");
            return c;
        }
        if (r.multi) {
            c.args.emplace_back("--multiple");
            // The separator is set to a newline so several chosen paths come out one per line, as
            // picker_output_lines expects.
            c.args.emplace_back("--separator=\n");
        }
        for (const auto& f : parse_file_filter(r.filter)) c.args.push_back("--file-filter=" + f.label + " | " + joined_patterns(f));
        return c;
    }
    c.program = "kdialog";
    c.args = {"--title", r.title};
    if (!files) {
        // kdialog takes the starting folder as the argument after its mode; "." starts in the
        // current folder.
        c.args.insert(c.args.end(), {"--getexistingdirectory", "."});
        return c;
    }
    c.args.emplace_back("--getopenfilename");
    if (r.multi) c.args.insert(c.args.end(), {"--multiple", "--separate-output"});
    c.args.emplace_back(".");
    std::string filters;
    for (const auto& f : parse_file_filter(r.filter)) {
        if (!filters.empty()) filters += '\n';
        // kdialog's filter is one argument made of lines, each holding the patterns, a bar, then
        // the label; "Jar|*.jar" becomes "*.jar|Jar".
        filters += joined_patterns(f) + "|" + f.label;
    }
    if (!filters.empty()) c.args.push_back(std::move(filters));
    return c;
}

std::optional<std::string> picker_failure(std::string_view program, int code, std::string_view err_text) {
    if (code == 0) return std::nullopt;
    // Both programs end with 1 when the user cancels, and also when they could not show the
    // dialog at all; then they say why on the error stream, where a cancel leaves at most the
    // toolkit's own warnings.
    bool said = false, display = false;
    for (auto line : split_at(err_text, '\n')) {
        const std::string_view t = trim_blanks(line);
        std::string lower(t);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // GTK says it as a warning: "Gtk-WARNING **: cannot open display: ".
        display = display || lower.find("cannot open display") != std::string::npos ||
                  lower.find("could not connect to display") != std::string::npos;
        // This check is case-sensitive on the trimmed line, while the display check uses the
        // lowered copy.
        const bool toolkit_note = t.find("WARNING") != std::string_view::npos ||
                                  t.find("-Message") != std::string_view::npos || t.find("CRITICAL") != std::string_view::npos;
        said = said || (!t.empty() && !toolkit_note);
    }
    // Example: exit 1 with only "Gtk-Message: ..." on the error stream is a cancel. Exit 1 with
    // "cannot open display", or with any other plain line, is a failure, and so is exit 2 with
    // nothing said.
    if (code == 1 && !said && !display) return std::nullopt;
    const std::string head = "无法打开文件对话框（" + std::string(program);
    if (display) return head + " 无法连接到图形界面）";
    return head + " 出错，退出码 " + std::to_string(code) + "）";
}

std::vector<std::string> picker_output_lines(std::string_view output) {
    std::vector<std::string> out;
    for (auto line : split_at(output, '\n'))
        if (auto t = trim_blanks(line); !t.empty()) out.emplace_back(t);
    return out;
}

PickResult pick(const PickerRequest& request) {
    if (auto file = env_text("QUARN_PICKER_DOUBLE")) return pick_with_double(*file, request);
    // zenity is tried before kdialog. A program not on PATH is skipped, but one that is found and
    // then fails to start ends the search with an error.
    for (auto program : {PickerProgram::zenity, PickerProgram::kdialog}) {
        PickerCommand cmd = picker_command(current_os(), program, request);
        if (!on_path(cmd.program)) continue;
        SpawnOptions o;
        o.program = cmd.program;
        o.args = std::move(cmd.args);
        auto child = Child::spawn(o);
        if (!child) return {{}, "无法打开文件对话框（" + cmd.program + "）：" + child.error()};
        auto out = child->take_stdout();
        auto err = child->take_stderr();
        std::string err_text;
        // Standard error is read on a second thread while this one reads standard output, so a
        // program that fills one pipe while the other is being read cannot stall both sides.
        std::thread drain([&] { err_text = err ? err->read_all() : std::string(); });
        std::string text = out ? out->read_all() : std::string();
        drain.join();
        const ExitStatus status = child->wait();
        PickResult r;
        if (auto why = picker_failure(cmd.program, status.code, err_text)) {
            r.error = std::move(why);
            r.detail = err_text;
            return r;
        }
        // On a cancel (an exit 1 that picker_failure accepted), anything on standard output is
        // ignored and paths stays empty.
        if (status.code == 0) r.paths = picker_output_lines(text);
        if (request.kind == PickerKind::folder && r.paths.size() > 1) r.paths.resize(1);
        return r;
    }
    return {{}, "找不到可用的文件对话框程序，请安装 zenity 或 kdialog"};
}

std::optional<std::string> open_in_file_manager(const fs::path& folder) {
    if (auto file = env_text("QUARN_OPEN_DOUBLE")) {
        std::lock_guard lock(double_mutex());
        std::ofstream log(*file, std::ios::app | std::ios::binary);
        log << folder.native() << '\n';
        if (!log) return "无法写入 " + *file;
        return std::nullopt;
    }
    std::string last;
    for (const auto& [program, args] : {std::pair<std::string, std::vector<std::string>>{"xdg-open", {folder.native()}},
                                        {"gio", {"open", folder.native()}}}) {
        if (!on_path(program)) continue;
        SpawnOptions o;
        o.program = program;
        o.args = args;
        o.out = Stdio::null;
        o.err = Stdio::null;
        auto child = Child::spawn(o);
        if (child) return std::nullopt;  // reaped in the background, never waited for
        // An opener that fails to start is followed by the next one, and last keeps the latest
        // start error for the message.
        last = child.error();
    }
    return last.empty() ? std::string("找不到可以打开文件夹的程序（xdg-open 或 gio）") : "无法打开文件夹：" + last;
}

}  // namespace quarn::platform
