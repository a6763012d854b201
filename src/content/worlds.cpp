// Worlds: backups, copies between instances, imports from folders and archives, renames and
// datapacks, with the folder copy and the folder-to-archive writer they share.
#include "content/worlds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "content/commands.hpp"
#include "content/files.hpp"
#include "content/world_zip.hpp"
#include "install/instance_handle.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip_files.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

std::string free_world_name(const fs::path& saves, std::string_view wanted) {
    auto taken = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(saves / name, ec));
    };
    std::string name(wanted);
    for (std::uint32_t n = 2; taken(name) && n != 0; ++n) name = std::string(wanted) + "_" + std::to_string(n);
    return name;
}

namespace {

std::function<void(const fs::path&)>& copy_step() {
    static std::function<void(const fs::path&)> step;
    return step;
}

}  // namespace

void set_copy_step(std::function<void(const fs::path& target)> step) { copy_step() = std::move(step); }

Result<void> copy_file_whole(const fs::path& source, const fs::path& target) {
    // Opened without waiting (a FIFO would wait for a writer) and read only when it is a
    // regular file: a FIFO or a device such as /dev/zero is refused.
    const auto opened = open_regular(source);
    if (!opened && opened.error().kind == ErrorKind::refused) return fail("不是普通文件：" + path_text(source));
    if (!opened) return fail("无法读取文件 " + path_text(source) + ": " + opened.error().message);
    const int fd = *opened;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    TempFile out = QUARN_TRY(TempFile::create(target));
    char buf[256 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("无法读取文件 " + path_text(source) + ": " + system_error_text(errno));
        if (n == 0) break;
        if (copy_step()) copy_step()(target);
        QUARN_TRY(out.write(std::string_view(buf, static_cast<std::size_t>(n))));
    }
    return out.commit();
}

namespace {

Result<void> copy_tree(const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(dest) + ": " + system_error_text(ec.value()));
    fs::directory_iterator it(source, ec), end;
    if (ec) return fail("无法读取文件夹 " + path_text(source) + ": " + system_error_text(ec.value()));
    for (; it != end; it.increment(ec)) {
        if (ec) return fail("无法读取文件夹 " + path_text(source) + ": " + system_error_text(ec.value()));
        std::error_code type_ec;
        const fs::file_status st = it->symlink_status(type_ec);
        if (type_ec) continue;
        const fs::path to = dest / it->path().filename();
        if (fs::is_directory(st)) QUARN_TRY(copy_tree(it->path(), to));
        else if (fs::is_regular_file(st)) QUARN_TRY(copy_file_whole(it->path(), to));
    }
    return {};
}

}  // namespace

Result<void> copy_dir_all(const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    const fs::path from = fs::weakly_canonical(source, ec);
    const fs::path to = ec ? dest : fs::weakly_canonical(dest, ec);
    // Named by the folder being copied: the one the player chose (the destination is often a
    // hidden staging folder).
    if (ec || path_within(to, from)) return fail("不能把文件夹复制到它自身之内：" + path_text(source));
    return copy_tree(source, dest);
}

Result<std::string> place_world(StagingFolder& staging, const std::string& wanted) {
    return staging.place([&](int n) { return n == 0 ? wanted : wanted + "_" + std::to_string(n + 1); });
}

Result<std::string> copy_world_into(const fs::path& source, const fs::path& saves, const std::string& wanted) {
    sweep_stale_staging(saves);
    StagingFolder staging = QUARN_TRY(StagingFolder::create(saves));
    QUARN_TRY(copy_dir_all(source, staging.path()));
    return place_world(staging, wanted);
}

std::time_t earliest_zip_time() {
    std::tm t{};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

namespace {

// Region data (".mca", ".mcr" and the ".mcc" of oversized chunks) holds chunks that are
// compressed already; deflating it again only costs time. Every other file is judged by a
// sample of it as it is read.
ZipPacking packing_of(std::string_view file_name) {
    const bool region = file_name.ends_with(".mca") || file_name.ends_with(".mcc") || file_name.ends_with(".mcr");
    return region ? ZipPacking::store : ZipPacking::sampled;
}

}  // namespace

Result<void> zip_add_dir(ZipContent& content, OpenFolder folder, std::string_view prefix) {
    return content.add_folder(std::move(folder), prefix, &packing_of);
}

Result<void> zip_add_dir(ZipContent& content, const fs::path& base, const fs::path& folder, std::string_view prefix) {
    return content.add_folder(base, folder, prefix, &packing_of);
}

Result<std::string> write_root_archive(const fs::path& target, const ZipContent& content, ZipLeftovers sweep) {
    QUARN_TRY(write_zip(target, content, earliest_zip_time(), sweep));
    (void)create_and_open(target.parent_path());
    return path_text(target);
}

namespace {

// The "saves" folder of an instance's game directory (isolation "auto").
Result<fs::path> saves_folder(const FsText& root, const FsText& id) {
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::content));
    const auto instance = QUARN_TRY(install::open_instance(game_root, id.text));
    return instance.game_folder("saves");
}

// A world folder of `saves`: an existing folder, a linked one included.
bool is_world_folder(const fs::path& world) {
    std::error_code ec;
    return fs::is_directory(fs::status(world, ec));
}

Result<void> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(folder) + ": " + system_error_text(ec.value()));
    return {};
}

bool holds_level_dat(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(folder / "level.dat", ec));
}

}  // namespace

Result<std::string> backup_save(FsText root, FsText id, FsText save_name) {
    QUARN_TRY(check_file_name(save_name.text));
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::content));
    const auto instance = QUARN_TRY(install::open_instance(game_root, id.text));
    const fs::path saves = QUARN_TRY(instance.game_folder("saves"));
    // The world is opened once, never through a link another account made in a shared game
    // folder (the player's own links are followed), and listed through what was opened.
    auto world = open_folder_below(game_root.path(), saves / save_name.text);
    if (!world && world.error().kind == ErrorKind::not_found) return fail("找不到该存档目录");
    if (!world) return std::unexpected(std::move(world.error()));
    const fs::path backups = QUARN_TRY(game_root.folder("backups"));
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const fs::path target =
        backups / (id.text + "-" + save_name.text + "-" + std::to_string(secs < 0 ? 0 : secs) + ".zip");
    // The archive appears under its name only when it is whole; a failed backup leaves an
    // earlier archive of the same name as it was. The temporary files of backups that were
    // killed are swept first. Entries are read and deflated on several threads at once; region
    // data and what does not compress are stored.
    ZipContent content;
    QUARN_TRY(zip_add_dir(content, std::move(*world), save_name.text));
    return write_root_archive(target, content, ZipLeftovers::of_folder);
}

Result<std::string> copy_world_to_instance(FsText root, FsText from_id, FsText to_id, FsText save_name) {
    QUARN_TRY(check_file_name(save_name.text));
    const fs::path from = QUARN_TRY(saves_folder(root, from_id));
    const fs::path source = from / save_name.text;
    if (!is_world_folder(source)) return fail("源存档不存在");
    const fs::path to = QUARN_TRY(saves_folder(root, to_id));
    QUARN_TRY(make_folder(to));
    return copy_world_into(source, to, save_name.text);
}

Result<std::string> import_world_folder(FsText root, FsText id, TrimmedFsText folder_path) {
    const fs::path picked = fs::path(std::string(trim_unicode(folder_path.text))).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(fs::status(picked, ec))) return fail("所选路径不是有效文件夹");
    fs::path world;
    if (holds_level_dat(picked)) {
        world = picked;
    } else {
        fs::directory_iterator it(picked, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && holds_level_dat(it->path())) {
                world = it->path();
                break;
            }
        }
    }
    if (world.empty()) return fail("该文件夹内未找到 level.dat（请确认这是一个 Minecraft 世界存档文件夹）");
    fs::path last = world;
    while (!last.empty() && last.filename().empty() && last.has_relative_path()) last = last.parent_path();
    std::string wanted = path_text(last.filename());
    if (wanted.empty() || wanted == "." || wanted == "..") wanted = "ImportedWorld";
    const fs::path saves = QUARN_TRY(saves_folder(root, id));
    QUARN_TRY(make_folder(saves));
    return copy_world_into(world, saves, wanted);
}

Result<Paths> import_world_zips(FsText root, FsText id, PathArgs paths) {
    const fs::path saves = QUARN_TRY(saves_folder(root, id));
    QUARN_TRY(make_folder(saves));
    Paths names;
    for (const FsText& p : paths) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(p.text, ec))) continue;
        names.push_back(QUARN_TRY(install_world_zip(p.text, saves)));
    }
    QUARN_TRY(none_imported(names.size(), paths));
    return names;
}

Result<std::string> rename_save(FsText root, FsText id, FsText old_name, TrimmedFsText new_name) {
    const std::string wanted(trim_unicode(new_name.text));
    QUARN_TRY(check_file_name(old_name.text));
    QUARN_TRY(check_file_name(wanted));
    const fs::path saves = QUARN_TRY(saves_folder(root, id));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(saves / wanted, ec))) return fail("同名存档已存在");
    fs::rename(saves / old_name.text, saves / wanted, ec);
    if (ec) return fail("重命名存档失败：" + system_error_text(ec.value()));
    return wanted;
}

Result<std::uint64_t> import_datapacks(FsText root, FsText id, FsText save_name, PathArgs paths) {
    QUARN_TRY(check_file_name(save_name.text));
    const fs::path saves = QUARN_TRY(saves_folder(root, id));
    const fs::path target = saves / save_name.text / "datapacks";
    QUARN_TRY(check_contained(saves, target));
    QUARN_TRY(make_folder(target));
    std::uint64_t copied = 0;
    for (const FsText& p : paths) {
        const fs::path source(p.text);
        std::error_code ec;
        if (source.filename().empty() || !fs::is_regular_file(fs::status(source, ec))) continue;
        QUARN_TRY(copy_file_whole(source, target / source.filename()));
        ++copied;
    }
    QUARN_TRY(none_imported(copied, paths));
    return copied;
}

}  // namespace quarn::content
