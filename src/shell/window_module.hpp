#pragma once
// The window's GTK and WebKitGTK half is a module of its own (src/window), carried inside the
// program and loaded only when the window opens, so the one-shot and browser-mode starts never
// load those libraries, and the program stays one file. The program hands the module
// everything it needs as values and functions; the module links no part of the program and
// keeps its own state.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "util/error.hpp"

namespace quarn::shell {

inline constexpr const char* kWindowEntry = "quarn_window_main";
inline constexpr int kNoDisplayStatus = 3;

// Everything the window needs that is fixed before GTK starts, built on the context thread.
struct WindowContext {
    std::string title = "Quarn";
    std::string identifier = "com.quarn.launcher";
    int width = 1240, height = 800;
    int min_width = 960, min_height = 620;
    std::optional<std::string> icon_png;         // the brand image; none if it cannot be read
    std::filesystem::path data_dir, cache_dir;  // the browser profile, kept between runs
};

struct WindowHost {
    WindowContext context;
    BackendFactory backend;
    // The embedded page's file for a request path.
    std::function<std::optional<ServedAsset>(std::string_view path)> asset;
    // Creates the private profile folders; its message is printed when it fails.
    std::function<Result<void>()> prepare_profile;
    // Opens a web address in the system's browser.
    std::function<void(const std::string& uri)> open_externally;
    // Reads one message of the page (a JSON text) as the program reads all JSON from outside,
    // nesting bounded (`parse_json`); nothing when it cannot be read.
    std::function<std::optional<json>(std::string_view text)> read_message;
};

// The module's entry: runs the window until it closes and returns the exit status. After a
// return of 0 the program ends at once (background work may still hold the backend).
using WindowEntry = int (*)(const WindowHost& host);

// The module's bytes inside the program; empty in a build without the window.
std::span<const unsigned char> window_module_image();

// What the player reads when the module cannot be loaded, from the loader's own words: a
// system library that is missing or too old is named, anything else is quoted after the
// sentence. Both advise browser mode.
std::string window_load_failure_text(std::string_view loader_error);

}  // namespace quarn::shell
