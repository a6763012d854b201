// The window front door on the program's side: the context is built first (on the context
// thread), then the window module is loaded from the program's own bytes and runs the window.
// Until then no GTK or WebKitGTK library is in the process.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/folders.hpp"
#include "platform/library_image.hpp"
#include "platform/process.hpp"
#include "shell/assets.hpp"
#include "shell/front_doors.hpp"
#include "shell/startup.hpp"
#include "shell/window_module.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace quarn::shell {

namespace {

namespace fs = std::filesystem;

WindowContext build_context() {
    WindowContext c;
    if (auto logo = load_asset("/logo.png")) c.icon_png = std::move(logo->body);
    auto data = platform::user_data_dir();
    auto cache = platform::user_cache_dir();
    if (!data || !cache) throw std::runtime_error("no per-user data folder (HOME is not set)");
    c.data_dir = *data / c.identifier / "webview";
    c.cache_dir = *cache / c.identifier / "webview";
    return c;
}

Result<void> prepare_profile(const WindowContext& c) {
    for (const fs::path& dir : {c.data_dir.parent_path(), c.data_dir, c.cache_dir.parent_path(), c.cache_dir}) {
        if (auto ec = platform::make_private_dir(dir))
            return fail("无法创建浏览器数据目录 " + path_text(dir) + "：" + system_error_text(ec.value()));
    }
    return {};
}

void open_externally(const std::string& uri) {
    platform::SpawnOptions o;
    o.program = "xdg-open";
    o.args = {uri};
    o.out = platform::Stdio::null;
    o.err = platform::Stdio::null;
    if (auto child = platform::Child::spawn(o); !child)
        std::fprintf(stderr, "Quarn: 无法打开链接 %s：%s\n", uri.c_str(), child.error().c_str());
}

// The library the loader names before `marker` ("libfoo.so.1: cannot open shared object
// file: …", "libfoo.so.1: version `X' not found …"); empty when it names none.
std::string_view library_before(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return {};
    const auto start = text.find_last_of(" ;", at);
    std::string_view name = text.substr(start == std::string_view::npos ? 0 : start + 1,
                                        at - (start == std::string_view::npos ? 0 : start + 1));
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return name;
}

}  // namespace

std::string window_load_failure_text(std::string_view loader_error) {
    constexpr std::string_view advice = "可改用浏览器模式：quarn --serve";
    if (auto missing = library_before(loader_error, ": cannot open shared object file"); !missing.empty())
        return "Quarn: 无法打开窗口：系统中缺少 " + std::string(missing) + "（窗口需要 GTK 3 与 WebKitGTK 4.1）。" +
               std::string(advice);
    if (auto old = library_before(loader_error, ": version `"); !old.empty())
        return "Quarn: 无法打开窗口：系统中的 " + std::string(old) + " 版本过旧。" + std::string(advice);
    if (loader_error.find(": undefined symbol: ") != std::string_view::npos)
        return "Quarn: 无法打开窗口：系统中的 GTK 或 WebKitGTK 版本过旧（窗口需要 GTK 3 与 WebKitGTK 4.1）。" +
               std::string(advice);
    return "Quarn: 无法载入窗口界面。" + std::string(advice) + "\n（" + std::string(loader_error) + "）";
}

int run_window(const BackendFactory& make_backend) {
    std::optional<WindowContext> context;
    if (auto built = run_on_context_thread([&] { context = build_context(); }); !built) {
        std::fprintf(stderr, "%s\n", built.error().message.c_str());
        return kStartFailureStatus;
    }

    const auto image = window_module_image();
    if (image.empty()) {
        std::fprintf(stderr, "Quarn: 此版本未包含窗口界面，请使用浏览器模式：quarn --serve\n");
        return kNoDisplayStatus;
    }
    // Where the module is written for loading when it cannot be loaded from memory: the
    // program's private cache folder, next to the browser profile's cache.
    auto handle = platform::load_library_image(image, context->cache_dir.parent_path());
    auto entry = handle ? reinterpret_cast<WindowEntry>(platform::library_symbol(*handle, kWindowEntry)) : nullptr;
    if (!entry) {
        const std::string text =
            window_load_failure_text(handle ? "the window module has no entry " + std::string(kWindowEntry) : handle.error());
        std::fprintf(stderr, "%s\n", text.c_str());
        return kNoDisplayStatus;
    }

    WindowHost host{
        .context = std::move(*context),
        .backend = make_backend,
        .asset = [](std::string_view path) { return load_asset(path); },
        .prepare_profile = {},
        .open_externally = open_externally,
        .read_message = [](std::string_view text) -> std::optional<json> {
            auto message = parse_json(text);
            if (!message) return std::nullopt;
            return std::move(*message);
        },
    };
    host.prepare_profile = [&host] { return prepare_profile(host.context); };
    const int status = entry(host);
    if (status != 0) return status;
    finish_front_door();
}

}  // namespace quarn::shell
