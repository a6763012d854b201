#pragma once
// The skin command: one request `req` whose `action` picks the operation. Each action reads
// its own members of the request; a member that is absent or not of its type reads as its
// default (an empty text, no account).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/account.hpp"
#include "util/actions.hpp"
#include "util/record.hpp"

namespace quarn::auth {

// "load_file": a PNG skin picked on disk, for preview.
struct SkinFileReq {
    std::string path;
};
QUARN_LENIENT_RECORD(SkinFileReq, path)

struct SkinFile {
    std::string data_uri;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
};
QUARN_RECORD(SkinFile, data_uri, width, height)

// "fetch_mojang": the skin of a premium player, by name.
struct MojangSkinReq {
    std::string username;
};
QUARN_LENIENT_RECORD(MojangSkinReq, username)

struct MojangSkin {
    std::string data_uri;
    std::string model;  // "slim" or "classic"
    std::string resolved_name;
};
QUARN_RECORD(MojangSkin, data_uri, model, resolved_name)

// "apply": a skin (PNG data URI) made an account's skin; "reset": back to the default skin.
struct SkinApplyReq {
    std::optional<Account> account;  // none when it is missing or not an account
    std::string skin_data_uri;
    std::string model;
};
QUARN_LENIENT_RECORD(SkinApplyReq, account, skin_data_uri, model)

struct SkinResetReq {
    std::optional<Account> account;
};
QUARN_LENIENT_RECORD(SkinResetReq, account)

struct SkinChange {
    Account account;
    std::string message;
};
QUARN_RECORD(SkinChange, account, message)

// A skin file may be at most this long.
inline constexpr std::uint64_t kMaxSkinFile = 1 << 20;

// The width and height of a PNG skin: at least 24 bytes with the PNG signature (else
// "所选文件不是有效的 PNG 图片格式"), 64 to 1024 pixels wide, square or twice as wide as high.
Result<std::pair<std::uint32_t, std::uint32_t>> png_skin_size(std::string_view png);

// The multipart body of a skin upload: a text field, then the file "skin.png"; answers the
// content type (with its boundary) and the body.
std::pair<std::string, std::string> skin_multipart(std::string_view field, std::string_view value, std::string_view png);

Result<SkinFile> load_skin_file(SkinFileReq req);
Result<MojangSkin> fetch_mojang_skin(MojangSkinReq req);
Result<SkinChange> apply_skin(SkinApplyReq req);
Result<SkinChange> reset_skin(SkinResetReq req);

// The actions of `skin_ctl`; any other action fails with "未知皮肤操作: {action}".
const ActionTable<json>& skin_actions();

}  // namespace quarn::auth
