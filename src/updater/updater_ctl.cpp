#include "updater/commands.hpp"
#include "updater/source.hpp"

namespace quarn::updater {

namespace {

template <class T>
Result<json> answer(Result<T> r) {
    if (!r) return std::unexpected(r.error());
    return json(*r);
}

}  // namespace

Result<json> updater_ctl(App& app, json req) {
    const std::string action = text_member(req, "action", "info");
    const auto key = [&](std::string_view name) { return text_member(req, name); };
    if (action == "info") return answer(updater_info());
    if (action == "check") return answer(check_update(key("feed"), key("token")));
    if (action == "install") return answer(install_update(app, key("download_url"), key("token"), key("sha256")));
    return fail("未知更新操作: " + action);
}

}  // namespace quarn::updater
