#include "install/vanilla.hpp"

#include <system_error>

#include "meta/version_json.hpp"
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

Result<void> write_version_json(const fs::path& root, std::string_view name, const json& doc) {
    if (auto ok = meta::check_version_id(name); !ok) return ok;
    const fs::path folder = meta::version_dir(root, name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const json::exception& e) {
        return fail(meta::json_error_text(e));
    }
    return write_file_atomic(meta::version_json_path(root, name), text);
}

}  // namespace quarn::install
