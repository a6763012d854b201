#include "install/instance_claim.hpp"

#include "install/instances.hpp"
#include "install/loaders.hpp"
#include "install/vanilla.hpp"
#include "util/paths.hpp"
#include "util/staging.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

namespace {

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

bool being_imported(const fs::path& instance_folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(instance_folder / kImportMarker, ec));
}

NewInstance::NewInstance(NewInstance&& o) noexcept
    : instance_(std::move(o.instance_)), mark_(std::move(o.mark_)), open_(o.open_) {
    o.open_ = false;
}

NewInstance::~NewInstance() {
    if (open_) remove_tree(instance_.folder());
}

Result<void> NewInstance::finish() {
    if (!open_) return {};
    std::error_code ec;
    fs::remove(instance_.folder() / kImportMarker, ec);
    if (ec) return fail("无法写入实例文件夹 " + path_text(instance_.folder()) + ": " + system_error_text(ec.value()));
    open_ = false;
    return {};
}

void sweep_stale_imports(const GameRoot& root) {
    const fs::path versions = root.path() / "versions";
    std::error_code ec;
    for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        const std::string name = it->path().filename().native();
        // A staging folder carries the marker before it is placed; its writer's lock, not an
        // instance mark, says whether it is alive, and sweep_stale_staging reads that lock.
        if (is_staging_name(name)) continue;
        if (!being_imported(it->path())) continue;
        // An importer that is alive holds its mark, so the change is refused.
        auto alone = change_instance(root.path(), name);
        if (!alone || !being_imported(it->path())) continue;
        remove_tree(it->path());
    }
}

Result<NewInstance> claim_new_instance(const GameRoot& root, const std::string& wanted) {
    QUARN_TRY(validate_instance_name(wanted));
    sweep_stale_imports(root);
    const fs::path versions = root.path() / "versions";
    sweep_stale_staging(versions);
    // The folder appears under its name with the import's marker already in it, so a kill at any
    // moment leaves either a hidden staging folder or a marked import, both swept by the next
    // claim, never an empty folder that holds the name.
    StagingFolder staging = QUARN_TRY(StagingFolder::create(versions));
    QUARN_TRY(write_file_atomic(staging.path() / kImportMarker, ""));
    // The mark is on the folder itself, before it has a name: it goes with the folder when it is
    // renamed into place, so a sweep never takes a folder whose importer holds it.
    InstanceMark mark = QUARN_TRY(mark_new_folder(staging.path(), wanted));
    for (int n = 1; n < 100'000; ++n) {
        const std::string name = n == 1 ? wanted : wanted + " (" + std::to_string(n) + ")";
        QUARN_TRY(validate_instance_name(name));
        // A name held by something that cannot be used (a link that leads to nothing, a file)
        // goes on to the next one, as a name that is taken does.
        auto instance = open_instance(root, name, "isolated");
        if (!instance) continue;
        if (!QUARN_TRY(staging.place_as(name))) continue;
        return NewInstance(std::move(*instance), std::move(mark));
    }
    return fail("找不到可用的实例名称：" + wanted);
}

Result<void> install_pack_game(Job& job, const InstanceHandle& target, const std::string& game_version,
                               std::optional<ModLoader> loader, const std::string& loader_version) {
    if (loader && !loader_version.empty()) return install_mod_loader(job, target, *loader, game_version, loader_version);
    const VersionManifest manifest = QUARN_TRY(read_manifest(job));
    const ManifestVersion* version = manifest.find(game_version);
    if (!version) return fail("找不到原版 " + game_version);
    return install_game(job, target, game_version, version->url);
}

}  // namespace quarn::install
