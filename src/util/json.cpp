#include "util/json.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace quarn {

namespace {

// Builds the value of a JSON text as the library's own reader does, but notes in each object the
// keys that the text repeats (the last value given is kept). A member is appended without a
// search of the members before it; a set of the keys seen guards objects past a few members.
class ValueBuilder {
public:
    explicit ValueBuilder(json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        open_.push_back({place(json::object()), nullptr});
        return true;
    }
    bool key(json::string_t& k) {
        auto& [object, seen] = open_.back();
        auto& members = object->get_ref<json::object_t&>();
        bool repeated = false;
        if (seen) {
            repeated = !seen->insert(k).second;
        } else {
            repeated = members.find(k) != members.end();
            if (!repeated && members.size() >= 16) {
                seen = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& [name, value] : members) seen->insert(name);
                seen->insert(k);
            }
        }
        if (repeated) {
            if (std::find(members.duplicates.begin(), members.duplicates.end(), k) == members.duplicates.end())
                members.duplicates.push_back(k);
            member_ = &members.find(k)->second;
        } else {
            members.emplace_back(std::move(k), nullptr);
            member_ = &members.back().second;
        }
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back({place(json::array()), nullptr});
        return true;
    }
    bool end_array() { return end_object(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    // Where the next value goes: the root, the end of the open array, or the member just named.
    json* place(json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json* parent = open_.back().first;
        if (parent->is_array()) {
            auto& items = parent->get_ref<json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    template <class V>
    bool put(V&& v) {
        place(json(std::forward<V>(v)));
        return true;
    }

    json& root_;
    std::vector<std::pair<json*, std::unique_ptr<std::unordered_set<std::string>>>> open_;
    json* member_ = nullptr;
};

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
        json value;
        ValueBuilder builder(value);
        json::sax_parse(text, &builder);
        return value;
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
