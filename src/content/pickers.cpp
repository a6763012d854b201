// The system's open-file and choose-folder dialogs, for the page.
#include "content/commands.hpp"
#include "platform/desktop.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace {

// Shared by both pickers. A platform error becomes an Error of kind other that carries the
// platform's detail. Every chosen path is converted to UTF-8 lossily, so an unusual name comes
// back altered rather than failing.
Result<Paths> run_picker(platform::PickerRequest request) {
    auto r = platform::pick(request);
    if (r.error) return std::unexpected(Error{*r.error, ErrorKind::other, r.detail});
    Paths out;
    for (auto& p : r.paths) out.push_back(utf8_lossy(p));
    return out;
}

}  // namespace

Result<Paths> pick_files(std::string title, std::string filter, bool multi) {
    Paths paths = QUARN_TRY(run_picker({platform::PickerKind::files, std::move(title), std::move(filter), multi}));
    // Keeps only the first path when the platform returns several although one was asked for.
    if (!multi && paths.size() > 1) paths.resize(1);
    return paths;
}

Result<std::optional<std::string>> pick_folder(std::string title) {
    Paths paths = QUARN_TRY(run_picker({platform::PickerKind::folder, std::move(title), {}, false}));
    // An empty answer gives an empty optional rather than an error. Folders after the first are
    // dropped.
    if (paths.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(paths.front()));
}

}  // namespace quarn::content
