#include "install/vanilla.hpp"

#include <system_error>

#include "install/commands.hpp"
#include "install/complete.hpp"
#include "install/instances.hpp"
#include "meta/version_json.hpp"
#include "util/endpoints.hpp"
#include "util/events.hpp"
#include "util/request.hpp"
#include "util/text.hpp"
#include "util/paths.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

Result<void> write_version_json(const fs::path& root, std::string_view name, const json& doc) {
    QUARN_TRY(meta::check_version_id(name));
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

Result<void> store_instance_document(const fs::path& root, std::string_view name, json doc,
                                     std::string bad_document) {
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) return fail(std::move(bad_document));
    doc["id"] = std::string(name);
    return write_version_json(root, name, doc);
}

Result<json> get_manifest(std::string source) { return fetch_json(endpoints::version_manifest, source); }

Result<void> install_version(Job& job, std::string root_text, std::string id, std::string url,
                             std::optional<std::string> name, std::string source) {
    const fs::path root(root_text);
    const std::string instance = name && !trim(*name).empty() ? *name : id;
    QUARN_TRY(validate_instance_name(instance));
    job.log(Level::info, "开始安装 Minecraft " + id + " → 「" + instance + "」");

    json doc = QUARN_TRY(fetch_json(url, source));
    QUARN_TRY(store_instance_document(root, instance, std::move(doc), "版本文件格式不正确: " + url));
    QUARN_TRY(complete_version(job, root, instance, source));
    return {};
}

Result<json> install_vanilla(Job& job, const fs::path& root, std::string_view version_id, std::string_view source) {
    QUARN_TRY(meta::check_version_id(version_id));
    std::error_code ec;
    if (fs::exists(fs::status(meta::version_json_path(root, version_id), ec)))
        return meta::load_version_json(root, version_id);

    const std::string id(version_id);
    job.log(Level::info, "下载原版 " + id + " 版本配置");
    auto manifest = fetch_json(endpoints::version_manifest, source);
    if (!manifest) return manifest;
    std::optional<std::string> url;
    if (auto versions = manifest->is_object() ? manifest->find("versions") : manifest->end();
        manifest->is_object() && versions != manifest->end() && versions->is_array()) {
        for (const auto& entry : *versions) {
            if (meta::text_member(entry, "id") != id) continue;
            url = meta::text_member(entry, "url");
            break;
        }
    }
    if (!url) return fail("版本清单中找不到 " + id, ErrorKind::not_found);

    json doc = QUARN_TRY(fetch_json(*url, source));
    QUARN_TRY(write_version_json(root, id, doc));
    return doc;
}

}  // namespace quarn::install
