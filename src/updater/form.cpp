/*
 * Decides, for a given system form, which release asset or manifest address carries the program,
 * and whether a downloaded file may replace it. A table of processors ties each arch name to its
 * spellings in file names and to the ELF class and machine the header must carry. The asset name
 * matching and the header test in check_executable both read that table. choose_asset and
 * manifest_asset each produce an AssetChoice for the check and the install.
 */
#include "updater/form.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/self_file.hpp"
#include "updater/source.hpp"
#include "util/text.hpp"

namespace quarn::updater {

// Combines the running system's OsInfo with whether the program runs from an AppImage.
UpdateForm UpdateForm::current() { return UpdateForm{platform::current_os(), platform::running_as_appimage()}; }

namespace {

// elf_class is compared with header byte 4 and elf_machine with the little-endian half at byte 18.
struct Processor {
    std::string_view arch;                   // as OsInfo names it
    std::array<std::string_view, 3> names;   // how asset names spell it
    unsigned char elf_class;                 // 1: 32-bit, 2: 64-bit
    unsigned elf_machine;
};

// An arch missing from this table has no spellings of its own. Any asset that names a listed
// processor is then excluded, and check_executable skips the class and machine test.
constexpr Processor processors[] = {
    {"x64", {"x86_64", "amd64", "x64"}, 2, 62},
    {"arm64", {"aarch64", "arm64"}, 2, 183},
    {"x86", {"i386", "i686"}, 1, 3},
    {"arm", {"armv7", "armhf"}, 1, 40},
    {"riscv64", {"riscv64"}, 2, 243},
};

const Processor* processor_of(std::string_view arch) {
    for (const auto& p : processors)
        if (p.arch == arch) return &p;
    return nullptr;
}

// Plain substring search on the name, which callers pass in lower case.
bool names_processor(std::string_view name, const Processor& p) {
    for (auto n : p.names)
        if (!n.empty() && name.find(n) != std::string_view::npos) return true;
    return false;
}

// A name that says it is for another processor (and not also for this one).
bool for_other_processor(std::string_view name, std::string_view arch) {
    // The processor's own spelling is tested first. For arch arm, a name holding both armv7 and
    // x86_64 is kept, while one holding only arm64 is dropped as another processor's.
    const Processor* own = processor_of(arch);
    if (own && names_processor(name, *own)) return false;
    for (const auto& p : processors)
        if (&p != own && names_processor(name, p)) return true;
    return false;
}

constexpr std::string_view not_a_program[] = {
    ".exe", ".msi", ".dmg", ".pkg", ".zip", ".7z", ".tar", ".gz", ".tgz", ".xz", ".bz2", ".zst", ".deb",
    ".rpm", ".apk", ".snap", ".flatpak", ".zsync", ".sha1", ".sha256", ".sha512", ".md5", ".sig", ".asc",
    ".txt", ".md", ".json", ".yml", ".yaml", ".blockmap"};

bool linux_asset(std::string_view name, std::string_view arch) {
    if (for_other_processor(name, arch)) return false;
    // An .appimage needs no linux in its name. Any other name needs linux and an ending outside
    // the list: quarn-linux-x86_64.tar.gz is refused, while quarn-linux-x86_64 is kept on x64.
    if (name.ends_with(".appimage")) return true;
    if (name.find("linux") == std::string_view::npos) return false;
    for (auto ending : not_a_program)
        if (name.ends_with(ending)) return false;
    return true;
}

// The path of an address, without its query or fragment.
std::string_view address_path(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

std::string digest_sha256(const json& asset) {
    const std::string digest = ascii_lower(text_member_or(asset, "digest"));
    // Only a sha256: digest counts, lower-cased, so sha256:AB12 gives ab12; any other algorithm
    // gives empty.
    return digest.starts_with("sha256:") ? digest.substr(7) : std::string();
}

}  // namespace

AssetChoice choose_asset(const json& assets, bool with_token, const UpdateForm& form) {
    AssetChoice choice;
    if (!assets.is_array()) return choice;
    // Each qualifying asset overwrites the choice and a preferred one stops the loop, so without a
    // preferred one the last qualifier stays.
    for (const auto& asset : assets) {
        const std::string name = ascii_lower(text_member_or(asset, "name"));
        bool preferred = false;
        if (form.windows()) {
            if (!name.ends_with(".exe")) continue;
            preferred = name.find("我的世界夸恩") != std::string::npos || name == "quarn.exe";
        } else {
            if (!linux_asset(name, form.os.arch)) continue;
            // On Linux the preferred asset matches how the program runs now: an AppImage when
            // running from one, any other build otherwise.
            preferred = name.ends_with(".appimage") == form.appimage;
        }
        // With a token the asset's API address is taken, the only kind the download sends a token
        // to. Without one, browser_download_url is taken, falling back to url.
        choice.url = with_token ? text_member_or(asset, "url")
                                : text_member_or(asset, "browser_download_url", text_member_or(asset, "url"));
        choice.size = size_member(asset, "size").value_or(0);
        choice.sha256 = digest_sha256(asset);
        if (preferred) break;
    }
    return choice;
}

AssetChoice manifest_asset(const json& manifest, const UpdateForm& form) {
    AssetChoice choice;
    const auto first_text = [&](std::initializer_list<std::string_view> keys) {
        for (auto key : keys)
            if (manifest.is_object())
                if (auto it = manifest.find(key); it != manifest.end() && it->is_string()) return it->get<std::string>();
        return std::string();
    };
    // A string linux_url takes every value from the Linux keys and returns early, ignoring sha256
    // and file_size.
    if (!form.windows() && manifest.is_object() && manifest.contains("linux_url") && manifest["linux_url"].is_string()) {
        choice.url = manifest["linux_url"].get<std::string>();
        choice.sha256 = text_member_or(manifest, "linux_sha256");
        choice.size = size_member(manifest, "linux_file_size").value_or(0);
        return choice;
    }
    if (form.windows()) {
        choice.url = first_text({"pc_url", "download_url", "url"});
    } else {
        // A Windows program is no build for this system: the next address is tried; none left
        // leaves the address empty, which the install reports as no Linux build.
        for (auto key : {"download_url", "url"}) {
            std::string url = first_text({key});
            // The query is stripped first, so a download_url ending .exe followed by a query still
            // counts as .exe, and url is tried next.
            if (ascii_lower(address_path(url)).ends_with(".exe")) continue;
            // first_text gives empty for a missing or non-text key, and an empty path does not end
            // .exe, so presence and type are checked again.
            if (manifest.is_object() && manifest.contains(key) && manifest[key].is_string()) {
                choice.url = std::move(url);
                break;
            }
        }
    }
    choice.sha256 = text_member_or(manifest, "sha256");
    choice.size = size_member(manifest, "file_size").value_or(0);
    return choice;
}

std::string missing_address_text(const UpdateForm& form) {
    return form.windows() ? "更新清单中未提供 Windows 可执行文件下载地址 (.exe)" : "更新清单中未提供 Linux 可执行文件下载地址";
}

Result<void> check_executable(std::string_view head, std::uint64_t size, const UpdateForm& form) {
    // The size comes first, so a short file is refused whatever its header says.
    if (size < min_update_size) return fail("下载的更新文件体积异常，已取消替换以保护原程序");
    if (form.windows()) {
        if (!head.starts_with("MZ")) return fail("校验失败：下载的文件不是有效的 Windows 可执行程序 (.exe)");
        return {};
    }
    const auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    const auto half = [&](std::size_t i) { return byte(i) | (byte(i + 1) << 8); };  // little-endian
    // Byte 5 of 1 marks little-endian data, matching half. Twenty bytes cover the type at 16 and
    // the machine at 18.
    bool ok = head.size() >= 20 && head.starts_with("\x7F" "ELF") && byte(5) == 1;
    ok = ok && (half(16) == 2 || half(16) == 3);  // an executable or a position-independent one
    if (const Processor* p = processor_of(form.os.arch)) ok = ok && byte(4) == p->elf_class && half(18) == p->elf_machine;
    if (!ok) return fail("校验失败：下载的文件不是适用于本机的 Linux 可执行程序");
    // The section header table, which the linker writes last, must lie within the file: a
    // download cut short where the server gave no length ends without error, but not whole.
    const bool is64 = byte(4) == 2;
    // With too few header bytes the table test is skipped. For 64-bit, an offset of 1000, entry
    // size 64 and count 10 need size minus 1000 to be at least 640. A count of 0 counts as 1, and
    // an offset of 0 skips the test.
    if (head.size() >= (is64 ? 0x3Eu : 0x32u)) {
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < (is64 ? 8u : 4u); ++i) offset |= std::uint64_t{byte((is64 ? 0x28 : 0x20) + i)} << (8 * i);
        const std::uint64_t entry = half(is64 ? 0x3A : 0x2E);
        const std::uint64_t count = std::max<std::uint64_t>(half(is64 ? 0x3C : 0x30), 1);
        if (offset != 0 && (offset > size || entry * count > size - offset))
            return fail("下载的更新文件体积异常，已取消替换以保护原程序");
    }
    return {};
}

}  // namespace quarn::updater
