#pragma once
// The resource pack that shows an offline player's custom skin: every default player texture
// of the game replaced by the account's skin, and the pack switched on in "options.txt". For
// any other account the pack and its entry are taken away again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.hpp"
#include "install/instance_handle.hpp"

namespace quarn::auth {

inline constexpr std::string_view kSkinPackFile = "Quarn_CustomSkin.zip";
// The pack as "options.txt" lists it, quotes included.
inline constexpr std::string_view kSkinPackEntry = "\"file/Quarn_CustomSkin.zip\"";

// The Base64 part of a PNG data URI; nothing when the text does not start with exactly
// "data:image/png;base64,".
std::optional<std::string_view> strip_data_uri_prefix(std::string_view text);

// "options.txt" with the pack switched on; nothing when the file already names it.
std::optional<std::string> options_with_skin_pack(std::string_view text);
// "options.txt" without the pack; nothing when the file does not name it.
std::optional<std::string> options_without_skin_pack(std::string_view text);

// Brings the pack and "options.txt" of the instance's game directory in line with the account.
// The pack is written whole (temporary name, then rename) and only then named in the options;
// a pack that cannot be written, removed or switched on is the failure, with what was there
// before left as it was. Nothing is written through a link that leads to nothing, nor over
// options that cannot be read. A linked "resourcepacks" folder is the player's and gets the
// pack; a linked "options.txt" is written through and stays a link.
Result<void> sync_offline_skin_pack(const install::InstanceHandle& instance, const Account& account);

}  // namespace quarn::auth
