#pragma once
// What an update looks like on each system: which release asset carries the program, which
// manifest keys give its address, and what a downloaded file must be before it may replace
// the running one. Everything here takes the system's form as a parameter, so both forms can
// be exercised on any machine; `UpdateForm::current()` is this machine's.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quarn::updater {

struct UpdateForm {
    platform::OsInfo os;
    bool appimage = false;  // the program runs from an AppImage, which an update replaces

    bool windows() const { return os.name == "windows"; }

    static UpdateForm current();
};

// The smallest file accepted as a new version.
inline constexpr std::uint64_t min_update_size = 524288;

// The file of a release that the program is updated from.
struct AssetChoice {
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex from the asset's "digest", empty when not published
};

// Chooses among a release's "assets", in the order given. Windows: names ending ".exe"
// qualify, and the first whose name holds "我的世界夸恩" or is "quarn.exe" wins, else the last
// one. Linux: names ending ".appimage", or holding "linux" without the ending of an archive,
// package, checksum or another system's program, qualify when they name no other processor;
// the first of the kind that runs now (an AppImage or not) wins, else the last one. Names are
// compared in small letters. The address is the public download address without a token, the
// asset's API address (fetched with the token) with one. Nothing qualifies: an empty choice.
AssetChoice choose_asset(const json& assets, bool with_token, const UpdateForm& form);

// The address, SHA-256 and size that a manifest gives for this system. Windows reads
// "pc_url", else "download_url", else "url". Linux reads "linux_url" with "linux_sha256" and
// "linux_file_size" when "linux_url" is a string, else "download_url" or "url"; an address
// whose path ends ".exe" counts as none. The SHA-256 is "sha256" and the size "file_size"
// unless the Linux keys apply.
AssetChoice manifest_asset(const json& manifest, const UpdateForm& form);

// The message for an install without an address.
std::string missing_address_text(const UpdateForm& form);

// Whether a staged file may replace the program: at least `min_update_size` bytes, then the
// system's executable format for this processor (Windows: "MZ"; Linux: an ELF executable or
// shared object of the processor's class, byte order and machine, whose section header table
// ends within the file). `head` holds the file's first bytes (64 are enough).
Result<void> check_executable(std::string_view head, std::uint64_t size, const UpdateForm& form);

}  // namespace quarn::updater
