// The ".mrpack" importer is part of the modpack import, which is not in this build yet: a
// downloaded pack is kept and the user is told plainly that it cannot be made an instance.
// The modpack import replaces this body with its own entry.
#include "content/modrinth_install.hpp"
#include "util/paths.hpp"

namespace quarn::content {

Result<std::string> import_modrinth_pack(Job&, const std::filesystem::path&, const std::filesystem::path& archive,
                                         std::string_view) {
    return fail("当前版本还不能导入 Modrinth 整合包（整合包导入功能尚未开放）；整合包文件已下载到 " + path_text(archive));
}

}  // namespace quarn::content
