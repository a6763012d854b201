/*
 * Tests how an update is matched to the running system: which release asset a form picks, which
 * manifest keys it reads, and whether a downloaded file's head and size fit the form before it may
 * replace the program. The forms cover Windows x64, Linux x64 and arm64, and a Linux x64 AppImage.
 * chosen_name reduces a choice to its file name so the cases compare names, and the ELF heads come
 * from test::elf_header.
 */
#include "updater/form.hpp"

#include <gtest/gtest.h>

#include "support/executables.hpp"

namespace quarn::updater {
namespace {

const UpdateForm windows{platform::OsInfo::windows_x64()};
const UpdateForm linux_x64{platform::OsInfo::linux_x64()};
const UpdateForm linux_arm64{platform::OsInfo::linux_arm64()};
// The second argument marks a program running as an AppImage, which makes an AppImage asset the
// preferred kind.
const UpdateForm appimage_x64{platform::OsInfo::linux_x64(), true};

// The public address uses the "v1" download path and the API address the assets path; digest is
// left out when empty, so an asset with no digest can be tested.
json asset(std::string name, std::uint64_t size = 0, std::string digest = {}) {
    json a{{"name", name},
           {"browser_download_url", "https://github.com/me/quarn/releases/download/v1/" + name},
           {"url", "https://api.github.com/repos/me/quarn/releases/assets/" + name},
           {"size", size}};
    if (!digest.empty()) a["digest"] = digest;
    return a;
}

// Always without a token. When nothing is chosen the url is empty, rfind returns npos, npos + 1
// wraps to 0 and the empty string comes back whole, which is the "" the cases expect.
std::string chosen_name(const json& assets, const UpdateForm& form) {
    const std::string url = choose_asset(assets, false, form).url;
    return url.substr(url.rfind('/') + 1);
}

// Windows takes only .exe files, preferring quarn.exe in any letter case or the Chinese name, else
// the last .exe listed. Linux never takes an .exe: it prefers the kind it runs as, plain program
// or AppImage, falls back to the other, skips names for another processor and lets a name with no
// processor fit.
TEST(UpdateAsset, EachSystemTakesItsOwnProgram) {
    struct Case {
        const char* name;
        std::vector<const char*> assets;
        const UpdateForm& form;
        const char* expected;  // "" when none qualifies
    };
    const Case cases[] = {
        {"a preferred .exe wins", {"tool.EXE", "quarn.exe", "other.exe"}, windows, "quarn.exe"},
        {"else the last .exe", {"a.exe", "b.exe", "notes.txt"}, windows, "b.exe"},
        {"the name is compared in small letters", {"x.exe", "Quarn.EXE", "y.exe"}, windows, "Quarn.EXE"},
        {"the Chinese name is preferred", {"a.exe", "我的世界夸恩-0.4.exe", "z.exe"}, windows, "我的世界夸恩-0.4.exe"},
        {"no .exe", {"quarn-linux-x86_64", "quarn.zip"}, windows, ""},
        {"Linux never takes an .exe", {"quarn.exe", "Quarn-Setup.msi"}, linux_x64, ""},
        {"a plain Linux program before an AppImage",
         {"quarn-0.4.0-linux-x86_64.tar.gz", "quarn-linux-x86_64", "Quarn-x86_64.AppImage", "quarn.exe"}, linux_x64,
         "quarn-linux-x86_64"},
        {"an AppImage for an AppImage",
         {"quarn-linux-x86_64", "Quarn-x86_64.AppImage", "Quarn-x86_64.AppImage.zsync"}, appimage_x64,
         "Quarn-x86_64.AppImage"},
        {"the other kind when it is all there is", {"Quarn-x86_64.AppImage"}, linux_x64, "Quarn-x86_64.AppImage"},
        {"another processor is passed over", {"quarn-linux-x86_64", "quarn-linux-aarch64"}, linux_arm64,
         "quarn-linux-aarch64"},
        {"a name without a processor fits any", {"quarn-linux-arm64", "quarn-linux"}, linux_x64, "quarn-linux"},
        {"checksums, packages and archives are not programs",
         {"quarn-linux.sha256", "quarn-linux-amd64.deb", "quarn-linux.zip", "SHA256SUMS.txt", "quarn-macos"}, linux_x64,
         ""},
    };
    // Each case builds its asset list in the given order, since order decides among several .exe
    // files.
    for (const auto& c : cases) {
        json assets = json::array();
        for (const char* n : c.assets) assets.push_back(asset(n));
        EXPECT_EQ(chosen_name(assets, c.form), c.expected) << c.name;
    }
}

TEST(UpdateAsset, AddressSizeAndDigestOfTheChoice) {
    // The digest has an upper-case prefix and hex; the choice reports it in lower case without
    // "SHA256:".
    const json assets = json::array({asset("quarn-linux-x86_64", 1234, "SHA256:ABCDEF"), asset("quarn.exe", 99)});
    const AssetChoice public_choice = choose_asset(assets, false, linux_x64);
    EXPECT_EQ(public_choice.url, "https://github.com/me/quarn/releases/download/v1/quarn-linux-x86_64");
    EXPECT_EQ(public_choice.size, 1234u);
    EXPECT_EQ(public_choice.sha256, "abcdef");
    // With a token the API address is taken: only there may the token go.
    EXPECT_EQ(choose_asset(assets, true, linux_x64).url,
              "https://api.github.com/repos/me/quarn/releases/assets/quarn-linux-x86_64");
    // An asset with no digest gives an empty sha256, and the size comes from the chosen asset, not
    // from the first listed.
    const AssetChoice exe = choose_asset(assets, false, windows);
    EXPECT_EQ(exe.size, 99u);
    EXPECT_EQ(exe.sha256, "");

    // Without browser_download_url the API url is used even with no token; a value that is no
    // array gives no choice.
    json no_public = json::array({json{{"name", "quarn.exe"}, {"url", "https://api.github.com/a/releases/assets/1"}}});
    EXPECT_EQ(choose_asset(no_public, false, windows).url, "https://api.github.com/a/releases/assets/1");
    EXPECT_EQ(choose_asset(json::object(), false, windows).url, "");
}

// Each system reads its own keys: pc_url, sha256 and file_size on Windows, linux_url, linux_sha256
// and linux_file_size on Linux.
TEST(UpdateAsset, ManifestKeysOfEachSystem) {
    const json both{{"pc_url", "https://x/quarn.exe"},      {"download_url", "https://x/dl"},
                    {"sha256", "aa"},                       {"file_size", 10},
                    {"linux_url", "https://x/quarn-linux"}, {"linux_sha256", "bb"},
                    {"linux_file_size", 20}};
    const AssetChoice w = manifest_asset(both, windows);
    EXPECT_EQ(w.url, "https://x/quarn.exe");
    EXPECT_EQ(w.sha256, "aa");
    EXPECT_EQ(w.size, 10u);
    const AssetChoice l = manifest_asset(both, linux_x64);
    EXPECT_EQ(l.url, "https://x/quarn-linux");
    EXPECT_EQ(l.sha256, "bb");
    EXPECT_EQ(l.size, 20u);

    // An empty "pc_url" is still the address, even with "download_url" set.
    EXPECT_EQ(manifest_asset(json{{"pc_url", ""}, {"download_url", "https://x/dl"}}, windows).url, "");
    // A pc_url that is no string is skipped, and with no download_url the plain "url" key comes
    // next.
    EXPECT_EQ(manifest_asset(json{{"pc_url", 5}, {"url", "https://x/u"}}, windows).url, "https://x/u");
    // Linux skips the Windows key and any address of an .exe.
    EXPECT_EQ(manifest_asset(json{{"pc_url", "https://x/q"}, {"url", "https://x/u"}}, linux_x64).url, "https://x/u");
    // The .exe test ignores letter case and the query string.
    EXPECT_EQ(manifest_asset(json{{"download_url", "https://x/Quarn.EXE?sig=1"}}, linux_x64).url, "");
    // ... and falls back to "url" after an .exe in "download_url".
    EXPECT_EQ(manifest_asset(json{{"download_url", "https://x/quarn.exe"}, {"url", "https://x/quarn-linux"}}, linux_x64).url,
              "https://x/quarn-linux");
    // When every candidate is an .exe, Linux gets no address.
    EXPECT_EQ(manifest_asset(json{{"download_url", "https://x/a.exe"}, {"url", "https://x/b.exe"}}, linux_x64).url, "");
    EXPECT_EQ(missing_address_text(linux_x64), "更新清单中未提供 Linux 可执行文件下载地址");
    // Without linux_sha256 the shared sha256 key is used.
    EXPECT_EQ(manifest_asset(json{{"download_url", "https://x/quarn-linux"}, {"sha256", "cc"}}, linux_x64).sha256, "cc");
}

// check_executable sees only the file's first bytes and its full size. The size must reach
// min_update_size. On Linux the head must be a 64-bit ELF executable or position-independent
// object for the form's processor, and the section header table it names must lie within the file,
// else the size message; on Windows it must start with MZ.
TEST(UpdateFile, OnlyAProgramForThisSystemAndProcessor) {
    const std::string size_text = "下载的更新文件体积异常，已取消替换以保护原程序";
    const std::string not_exe = "校验失败：下载的文件不是有效的 Windows 可执行程序 (.exe)";
    const std::string not_elf = "校验失败：下载的文件不是适用于本机的 Linux 可执行程序";
    const std::string x64 = test::elf_header(test::ElfKind::x64);
    // Section headers: 30 entries of 64 bytes from offset 0x100000 (so the file ends at 1,049,496).
    std::string with_table = x64;
    // e_shoff is the little-endian 8-byte field at 0x28, so 0x10 at 0x2A makes it 0x100000;
    // e_shentsize at 0x3A is 64 and e_shnum at 0x3C is 30, a table of 1920 bytes.
    with_table[0x2A] = 0x10, with_table[0x3A] = 64, with_table[0x3C] = 30;
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t size;
        const UpdateForm& form;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"smallest accepted", x64, min_update_size, linux_x64, ""},
        {"one byte short", x64, min_update_size - 1, linux_x64, size_text},
        {"a shared object (position-independent program)", test::elf_header(test::ElfKind::x64_pie), 1 << 20,
         linux_x64, ""},
        {"another processor", test::elf_header(test::ElfKind::arm64), 1 << 20, linux_x64, not_elf},
        {"the right processor", test::elf_header(test::ElfKind::arm64), 1 << 20, linux_arm64, ""},
        {"32-bit", test::elf_header(test::ElfKind::x86), 1 << 20, linux_x64, not_elf},
        {"a relocatable object", test::elf_header(test::ElfKind::x64_object), 1 << 20, linux_x64, not_elf},
        {"an HTML page", "<!doctype html><html>", 2 << 20, linux_x64, not_elf},
        {"a Windows program on Linux", "MZ\x90\x00", 1 << 20, linux_x64, not_elf},
        {"a cut header", x64.substr(0, 10), 1 << 20, linux_x64, not_elf},
        {"the section headers end with the file", with_table, (1 << 20) + 30 * 64, linux_x64, ""},
        {"the section headers end past the file", with_table, (1 << 20) + 30 * 64 - 1, linux_x64, size_text},
        {"the section headers start past the file", with_table, 1 << 19, linux_x64, size_text},
        {"a Windows program", "MZ\x90\x00", 1 << 20, windows, ""},
        {"an ELF on Windows", x64, 1 << 20, windows, not_exe},
        {"small on Windows", "MZ", min_update_size - 1, windows, size_text},
    };
    // An empty expected error means acceptance, and a success compares as empty.
    for (const auto& c : cases) {
        auto r = check_executable(c.head, c.size, c.form);
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.name;
    }
    EXPECT_EQ(missing_address_text(windows), "更新清单中未提供 Windows 可执行文件下载地址 (.exe)");
    EXPECT_EQ(missing_address_text(linux_x64), "更新清单中未提供 Linux 可执行文件下载地址");
}

}  // namespace
}  // namespace quarn::updater
