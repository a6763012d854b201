// Unpacking world archives belongs to the world import, which is not in this build yet: the
// archive stays where it was downloaded and the user is told plainly. The world import
// replaces this body with the real installer.
#include "content/world_zip.hpp"
#include "util/paths.hpp"

namespace quarn::content {

Result<std::string> install_world_zip(const std::filesystem::path& archive, const std::filesystem::path&) {
    return fail("当前版本还不能解压地图存档（地图导入功能尚未开放）；存档文件已下载到 " + path_text(archive));
}

}  // namespace quarn::content
