// Modpack export: an instance packed as the program's own ".quarn.zip".
#include "content/commands.hpp"
#include "content/files.hpp"
#include "content/worlds.hpp"
#include "install/instance_handle.hpp"
#include "install/instances.hpp"
#include "meta/version_json.hpp"
#include "util/json_order.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip_files.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

Result<std::string> export_pack(FsText root, FsText id) {
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::content));
    const auto instance = QUARN_TRY(install::open_instance(game_root, id.text));
    const json doc = QUARN_TRY(meta::load_version_json(game_root.path(), id.text));
    const install::LoaderInfo loader = install::detect_loader(doc);
    const json manifest = {
        {"name", id.text},
        {"game_version", meta::game_version_of(doc, id.text)},
        {"loader", ascii_lower(loader.loader)},
        {"loader_version", loader.version},
    };
    const fs::path exports = QUARN_TRY(game_root.folder("exports"));
    ZipContent content;
    content.add_bytes("quarn-pack.json", with_sorted_members(manifest).dump(2));
    for (const std::string_view folder : {"mods", "config", "resourcepacks", "shaderpacks"}) {
        const fs::path source = QUARN_TRY(instance.game_folder(folder));
        QUARN_TRY(zip_add_dir(content, game_root.path(), source, "overrides/" + std::string(folder)));
    }
    // The archive replaces an earlier export only once it is whole. What killed exports of this
    // instance left goes first.
    return write_root_archive(exports / (id.text + ".quarn.zip"), content, ZipLeftovers::of_target);
}

}  // namespace quarn::content
