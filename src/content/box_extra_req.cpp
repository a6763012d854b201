/*
 * Converts the toolbox request and its mod update records between JSON and C++. from_json reads
 * each field through an ObjectReader and returns the error if finish reports one. to_json writes
 * the update record back under the same keys.
 */
#include "content/box_extra_req.hpp"

namespace quarn::content {

Result<ModUpdateInfo> ModUpdateInfo::from_json(const json& j) {
    ModUpdateInfo m;
    ObjectReader r(j, "ModUpdateInfo");
    // These key strings match the ones to_json writes, so a record read here can be written back
    // under the same names.
    r.field("old_file", m.old_file)
        .field("mod_name", m.mod_name)
        .field("old_version", m.old_version)
        .field("new_version", m.new_version)
        .field("new_file", m.new_file)
        .field("download_url", m.download_url)
        .field("sha1", m.sha1)
        .field("size", m.size);
    // The error from finish is passed on unchanged, and no partly filled record is returned.
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return m;
}

void to_json(json& j, const ModUpdateInfo& m) {
    j = json{{"old_file", m.old_file},       {"mod_name", m.mod_name},
             {"old_version", m.old_version}, {"new_version", m.new_version},
             {"new_file", m.new_file},       {"download_url", m.download_url},
             {"sha1", or_null(m.sha1)},      {"size", or_null(m.size)}};
}

Result<BoxExtraReq> BoxExtraReq::from_json(const json& j) {
    BoxExtraReq b;
    ObjectReader r(j, "BoxExtraReq");
    r.field("action", b.action)
        .field("root", b.root)
        .field("id", b.id)
        .field("game_version", b.game_version)
        .field("loader", b.loader)
        .field("updates", b.updates)
        .field("file_path", b.file_path);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return b;
}

}  // namespace quarn::content
