#include "util/json.hpp"

namespace quarn {

namespace {

// True when no array or object in the text (outside strings) opens deeper than `limit`.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace

std::string json_exception_text(const std::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

Error json_too_deep() { return Error{"JSON 嵌套层数超过 " + std::to_string(kMaxJsonDepth) + " 层"}; }

Result<json> parse_json(std::string_view text) {
    if (!nesting_within(text, kMaxJsonDepth)) return std::unexpected(json_too_deep());
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return fail(json_exception_text(e));
    }
}

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

Error type_mismatch(const json& found, std::string_view expected) {
    return Error{"invalid type: " + describe_json(found) + ", expected " + std::string(expected)};
}

Error detail::int_out_of_range(const json& v, std::string_view name) {
    return Error{"invalid value: " + describe_json(v) + ", expected " + std::string(name)};
}

ObjectReader::ObjectReader(const json& value, std::string_view record_name) {
    if (value.is_object()) object_ = &value;
    else error_ = type_mismatch(value, "struct " + std::string(record_name));
}

Result<void> ObjectReader::finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

}  // namespace quarn
