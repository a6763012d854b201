#pragma once
// The game's command line: class path, the placeholder table, the JVM and game arguments, and
// the heap rule. Everything here is pure apart from counting the mods folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account.hpp"
#include "platform/os.hpp"
#include "util/json.hpp"

namespace quarn::launch {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// What the command line is built from.
struct LaunchInputs {
    const json& doc;  // the resolved version document
    const auth::Account& account;
    std::filesystem::path root;
    std::string id;
    std::filesystem::path game_dir;
    std::filesystem::path natives_dir;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> extra_jvm;
    std::optional<std::string> server;
    platform::OsInfo os;
};

// The library files of the class path, each once, then the client jar last.
Result<std::string> build_class_path(const LaunchInputs& in);

// Every file of the class path (the libraries and the client jar) must be on disk before the
// game starts: a missing one makes the game die later with a Java error that names no file.
// Fails naming the missing files; the document gave no address for them, or they would have
// been fetched.
Result<void> check_class_path_files(const LaunchInputs& in);

// The values that "${key}" placeholders of the version document stand for.
Placeholders launch_placeholders(const LaunchInputs& in, const std::string& class_path);

// Fills every "${key}" whose key is in the table. The text is read once from left to right:
// what a value brings in is never read again, so a player name or folder that contains
// "${auth_session}" stays as it is. Unknown placeholders stay unchanged.
std::string expand_placeholders(const Placeholders& table, std::string_view text);

// Flattens a version document's argument list: texts as they are, objects whose "rules"
// allow them contribute their "value" (a text or a list of texts).
std::vector<std::string> collect_rule_args(const json& list, const platform::OsInfo& os);

struct CommandLine {
    std::vector<std::string> args;  // after the program name
    std::string main_class;
};

// JVM prefix, fixed options, the user's options, the version's JVM arguments, the main class,
// the game arguments, window size (unless the version's own game arguments hold "--width") and
// server. Fails only with "版本 JSON 缺少 mainClass".
Result<CommandLine> build_command_line(const LaunchInputs& in, const Placeholders& table,
                                       const std::vector<std::string>& jvm_prefix, std::uint32_t heap_mb);

// The jars directly inside a mods folder (disabled ones do not count); 0 when it cannot be read.
std::size_t count_mod_jars(const std::filesystem::path& mods_dir);

struct HeapChoice {
    std::uint32_t mb = 0;
    bool raised_for_modpack = false;  // a large modpack asked for too little
};
// 100 or more mods with at most 4096 MB requested: 6144 MB. Otherwise the request, at least 512.
HeapChoice choose_heap(std::uint32_t requested_mb, std::size_t mod_jars);

}  // namespace quarn::launch
