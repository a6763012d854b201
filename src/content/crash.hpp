#pragma once
// The crash analysis of an instance: the newest crash report, else the end of the latest log,
// with short explanations of the causes it recognises.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/record.hpp"

namespace quarn::content {

struct CrashReport {
    bool has_crash = false;
    std::string file_name;           // the file read, "latest.log", or empty
    std::vector<std::string> hints;  // never empty
    std::string content;             // the first 12,000 characters of the text read
};
QUARN_RECORD(CrashReport, has_crash, file_name, hints, content)

inline constexpr std::size_t kCrashContentChars = 12000;
inline constexpr std::size_t kLogTailLines = 120;
// At most this much of the end of a log is read.
inline constexpr std::uintmax_t kCrashReadBytes = 8u << 20;

// The explanations for a text, in rule order; the general one when no rule matched.
std::vector<std::string> crash_hints(std::string_view text);
// The same for the whole of a file, read in blocks; the mods a hint names come from `shown`,
// the part of the file the dialog shows.
std::vector<std::string> crash_hints_of_file(const std::filesystem::path& file, std::string_view shown = {});

// The last `lines` lines of a file, "\r\n" and "\n" both ending a line, joined by "\n". Read
// from the end in blocks, never more than `max_bytes`; invalid UTF-8 shown as U+FFFD.
std::string read_log_tail(const std::filesystem::path& file, std::size_t lines = kLogTailLines,
                          std::uintmax_t max_bytes = kCrashReadBytes);

// The analysis of a game directory.
CrashReport analyze_game_dir(const std::filesystem::path& game_dir);

}  // namespace quarn::content
