#include "util/json.hpp"

namespace quarn {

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
