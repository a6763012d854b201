#include "page_message.hpp"

namespace quarn::shell {

namespace {

// The value's JSON text as `read` reads it; nothing when it has no JSON form or is refused.
std::optional<json> read_value(JSCValue* value, const std::function<std::optional<json>(std::string_view)>& read) {
    gchar* text = jsc_value_to_json(value, 0);
    if (!text) {
        // A value with no JSON form (a cycle, a BigInt) leaves an exception on its context.
        if (JSCContext* context = jsc_value_get_context(value)) jsc_context_clear_exception(context);
        return std::nullopt;
    }
    std::optional<json> out = read(text);
    g_free(text);
    return out;
}

std::optional<json> property(JSCValue* object, const char* name,
                             const std::function<std::optional<json>(std::string_view)>& read) {
    if (!jsc_value_object_has_property(object, name)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<json> out = read_value(value, read);
    g_object_unref(value);
    return out;
}

}  // namespace

std::optional<PageCall> read_page_call(JSCValue* message,
                                       const std::function<std::optional<json>(std::string_view)>& read) {
    if (std::optional<json> whole = read_value(message, read)) {
        if (!whole->is_object() || !whole->contains("id")) return std::nullopt;
        auto cmd = whole->find("cmd");
        if (cmd == whole->end() || !cmd->is_string()) return std::nullopt;
        PageCall call{(*whole)["id"], cmd->get<std::string>(), json::object(), std::nullopt};
        if (auto args = whole->find("args"); args != whole->end()) call.args = std::move(*args);
        return call;
    }
    // The whole message cannot be read; its id and command may still be, and then the call is
    // answered rather than left waiting for ever.
    if (!jsc_value_is_object(message)) return std::nullopt;
    std::optional<json> id = property(message, "id", read);
    std::optional<json> cmd = property(message, "cmd", read);
    if (!id || !cmd || !cmd->is_string()) return std::nullopt;
    return PageCall{std::move(*id), cmd->get<std::string>(), json::object(), std::string(kUnreadableArguments)};
}

}  // namespace quarn::shell
