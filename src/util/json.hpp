#pragma once
// JSON helpers. Typed reading of JSON values from the page and from documents. A value of the wrong form
// gives a one-line description such as "invalid type: integer `5`, expected a string" or
// "missing field `root`"; records are read with ObjectReader.
//
// Objects keep their members in the order they were written or read, so what goes to the page
// has the member order its record declares.

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.hpp"

// nlohmann 3.11.2 has no std::optional support: no value is written as null and null
// reads as no value.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    template <class BasicJson>
    static void to_json(BasicJson& j, std::optional<T>&& v) {
        if (v) j = std::move(*v);
        else j = nullptr;
    }
    template <class BasicJson>
    static void from_json(const BasicJson& j, std::optional<T>& v) {
        if (j.is_null()) v.reset();
        else v = j.template get<T>();
    }
};

// A value of one of several shapes is written as the shape it holds (an answer that is one
// record or another, told apart by the page from a member such as "step" or "mode").
template <class... T>
struct adl_serializer<std::variant<T...>> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const std::variant<T...>& v) {
        std::visit([&](const auto& held) { j = held; }, v);
    }
};
}  // namespace nlohmann

namespace quarn {

// The members of a JSON object in insertion order. `duplicates` names the keys that the text it
// was read from (by `parse_json`) gave more than once; the value read is the last one given.
template <class Key, class T, class Less = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct JsonMembers : nlohmann::ordered_map<Key, T, Less, Allocator> {
    using nlohmann::ordered_map<Key, T, Less, Allocator>::ordered_map;
    std::vector<Key> duplicates;
};

using json = nlohmann::basic_json<JsonMembers>;

// The deepest nesting of arrays and objects accepted in JSON from outside (page arguments,
// service documents, stored files). Real documents nest a handful of levels; a deeper one
// would exhaust the stack of the recursive writer and copier, so it is refused when read.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON text from outside. Refused: a text that is not JSON ("JSON 格式不正确（第 N
// 个字节处）", the reader's own description in the detail) and one nested deeper than
// kMaxJsonDepth ("JSON 嵌套层数超过 256 层"). Every JSON text that comes from outside is read
// through here.
Result<json> parse_json(std::string_view text);

// As `parse_json`, keeping at most `max_items` elements of each array: the later ones are read
// for their syntax only and never built, so a long list in a document (a feed of releases) costs
// no more than the part of it that is used.
Result<json> parse_json_capped(std::string_view text, std::size_t max_items);

// The failure of a text nested deeper than kMaxJsonDepth: "JSON 嵌套层数超过 256 层".
Error json_too_deep();

// A failure of the JSON library in the player's words: where a text stopped being JSON (`byte`,
// 1-based; 0 when unknown), or that a value could not be written. The library's English is the
// detail, for the log.
Error json_failure(const std::exception& e, std::size_t byte = 0);

// How the message of a text that is not JSON at all begins (`json_failure`).
inline constexpr std::string_view kJsonSyntaxFailure = "JSON 格式不正确";

// The compact text of `value` (no blanks) as the front doors send it to the page, a browser or a
// terminal, with any invalid UTF-8 (a file name, a child's output) replaced rather than failing.
// (Inline: the window's module, which links no layer, writes its events with it.)
inline std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
// Text in blocks of at most `block` bytes, each reserved whole when it is begun: a large text (a
// value's compact JSON) is never copied into a larger buffer as it grows, as one string is each
// time it doubles, and goes out block by block.
class TextBlocks {
public:
    explicit TextBlocks(std::size_t block) : block_(block < 1 ? 1 : block) {}
    void append(std::string_view text);
    // The compact text of `value`, as `compact_json` writes it.
    void append_json(const json& value);
    const std::vector<std::string>& blocks() const { return blocks_; }
    std::size_t size() const { return size_; }

private:
    std::size_t block_;
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};
// The same text written to `out` while the library's writer makes it, gathered into large
// writes, for a value too large to build in memory first (a mods list carries every icon).
void write_compact_json(std::FILE* out, const json& value);

// How a JSON value is named in a type-mismatch description.
std::string describe_json(const json& value);
Error type_mismatch(const json& found, std::string_view expected);

// Lenient reading of one member of a document: absent, or of another type, is no value (and
// a value that is not an object has no members).
std::optional<std::string> text_member(const json& obj, std::string_view key);
// A length or count: only a non-negative whole number counts.
std::optional<std::uint64_t> size_member(const json& obj, std::string_view key);
// The text of a member, or `fallback` when it is absent or not a text.
std::string text_member_or(const json& obj, std::string_view key, std::string_view fallback = {});

// The whole file as UTF-8 text; the failure is the system's error text (or the UTF-8 fault).
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

template <class T>
struct JsonRead;  // specialised below and by records: static Result<T> read(const json&)

template <class T>
Result<T> read_json(const json& value) {
    return JsonRead<T>::read(value);
}

template <class T>
concept JsonRecord = requires(const json& j) {
    { T::from_json(j) } -> std::same_as<Result<T>>;
};

template <JsonRecord T>
struct JsonRead<T> {
    static Result<T> read(const json& v) { return T::from_json(v); }
};

template <>
struct JsonRead<json> {
    static Result<json> read(const json& v) { return v; }
};

template <>
struct JsonRead<std::string> {
    static Result<std::string> read(const json& v) {
        if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct JsonRead<bool> {
    static Result<bool> read(const json& v) {
        if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
        return v.get<bool>();
    }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}
Error int_out_of_range(const json& v, std::string_view name);
}  // namespace detail

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonRead<T> {
    static Result<T> read(const json& v) {
        constexpr auto name = detail::int_name<T>();
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(detail::int_out_of_range(v, name));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
                return std::unexpected(detail::int_out_of_range(v, name));
            return static_cast<T>(n);
        }
        return std::unexpected(type_mismatch(v, name));
    }
};

template <>
struct JsonRead<double> {
    static Result<double> read(const json& v) {
        if (!v.is_number()) return std::unexpected(type_mismatch(v, "f64"));
        return v.get<double>();
    }
};

// null (or an absent member, see ObjectReader) reads as no value.
template <class T>
struct JsonRead<std::optional<T>> {
    static Result<std::optional<T>> read(const json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = read_json<T>(v);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct JsonRead<std::vector<T>> {
    static Result<std::vector<T>> read(const json& v) {
        if (!v.is_array()) return std::unexpected(type_mismatch(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = read_json<T>(item);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

// A two-element array, as the page sends [path, kind] pairs.
template <class A, class B>
struct JsonRead<std::pair<A, B>> {
    static Result<std::pair<A, B>> read(const json& v) {
        if (!v.is_array()) return std::unexpected(type_mismatch(v, "a tuple of size 2"));
        if (v.size() != 2)
            return std::unexpected(Error{"invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2"});
        auto a = read_json<A>(v[0]);
        if (!a) return std::unexpected(a.error());
        auto b = read_json<B>(v[1]);
        if (!b) return std::unexpected(b.error());
        return std::pair<A, B>(std::move(*a), std::move(*b));
    }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Writing: an optional member is written as null when it has no value.
template <class T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// Reads the members of one JSON object into a record. The first fault is kept and later
// reads are skipped, so `finish` reports the first failing member in reading order.

class ObjectReader {
public:
    ObjectReader(const json& value, std::string_view record_name);

    // A required member; for an std::optional target an absent member is no value.
    template <class T>
    ObjectReader& field(std::string_view key, T& out) {
        if (error_) return *this;
        auto it = object_ ? object_->find(std::string(key)) : json::const_iterator{};
        if (!object_ || it == object_->end()) {
            if constexpr (is_optional<T>::value) {
                out.reset();
            } else {
                error_ = Error{"missing field `" + std::string(key) + "`"};
            }
            return *this;
        }
        auto r = read_json<T>(*it);
        if (!r) error_ = r.error();
        else out = std::move(*r);
        return *this;
    }

    Result<void> finish() const;

private:
    const json* object_ = nullptr;
    std::optional<Error> error_;
};

}  // namespace quarn
