#pragma once
// Records with one field list. A record names its fields once, next to its definition, and is
// then read with `read_json<T>` and written with `json(value)`; the JSON keys are the member
// names:
//
//     struct LanReq {
//         std::string action;
//         std::optional<std::string> motd;
//         std::optional<std::uint16_t> port;
//     };
//     QUARN_RECORD(LanReq, action, motd, port)
//
// The declaration also says how the record is read:
// - QUARN_RECORD, for what the page sends: a member that is not std::optional is required
//   ("missing field `root`"); an optional member may be absent or null; a value of the wrong
//   type fails with the reader's description; the record may also come as an array of its
//   values in field order. Unknown keys are ignored; a member given twice is refused
//   ("duplicate field `id`").
// - QUARN_LENIENT_RECORD, for catalogue, translation and update-feed replies and for requests
//   whose members are read "as text, else the default": a member that is absent or of the
//   wrong type keeps the value it has in a default-made record (a list keeps the elements
//   that fit). Reading never fails; a value that is not an object gives the default record.
// Writing puts every member under its key, an empty optional as null.
//
// A record whose keys are not its member names lists its fields by hand, in its namespace:
//
//     constexpr auto quarn_fields(const Hit*) {
//         return quarn::record_fields<Hit>("Hit", quarn::Reading::lenient, quarn::field("type", &Hit::kind));
//     }
//     inline void to_json(quarn::json& j, const Hit& v) { quarn::write_record(j, v); }

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace quarn {

enum class Reading { strict, lenient };

template <class R, class T>
struct Field {
    using type = T;
    std::string_view key;
    T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
    return {key, member};
}

template <class R, class... F>
struct RecordFields {
    std::string_view name;
    Reading reading;
    std::tuple<F...> fields;
};

template <class R, class... T>
constexpr RecordFields<R, Field<R, T>...> record_fields(std::string_view name, Reading reading,
                                                         Field<R, T>... fields) {
    return {name, reading, std::tuple<Field<R, T>...>(fields...)};
}

template <class T>
concept Described = requires(const T* p) { quarn_fields(p); };

template <Described T>
constexpr auto fields_of() {
    return quarn_fields(static_cast<const T*>(nullptr));
}

// The record's keys in field order.
template <Described T>
std::vector<std::string_view> record_keys() {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, fields_of<T>().fields);
    return keys;
}

// Lenient reading of one value into `out`: true when the value fitted and was taken; otherwise
// `out` keeps what it had.
template <class T>
struct JsonLenient {
    static bool read(const json& v, T& out) {
        auto r = read_json<T>(v);
        if (!r) return false;
        out = std::move(*r);
        return true;
    }
};

template <class T>
bool read_leniently(const json& v, T& out) {
    return JsonLenient<T>::read(v, out);
}

template <class T>
struct JsonLenient<std::optional<T>> {
    static bool read(const json& v, std::optional<T>& out) {
        T inner{};
        if (v.is_null() || !read_leniently(v, inner)) {
            out.reset();
            return v.is_null();
        }
        out = std::move(inner);
        return true;
    }
};

template <class T>
struct JsonLenient<std::vector<T>> {
    static bool read(const json& v, std::vector<T>& out) {
        if (!v.is_array()) return false;
        out.clear();
        for (const auto& element : v) {
            T item{};
            if (read_leniently(element, item)) out.push_back(std::move(item));
        }
        return true;
    }
};

namespace detail {

template <Described T>
T read_lenient_record(const json& v) {
    T out{};
    if (!v.is_object()) return out;
    std::apply(
        [&](const auto&... f) {
            ([&] {
                if (auto it = v.find(std::string(f.key)); it != v.end()) (void)read_leniently(*it, out.*(f.member));
            }(), ...);
        },
        fields_of<T>().fields);
    return out;
}

template <Described T>
Result<T> read_strict_record(const json& v) {
    constexpr auto d = fields_of<T>();
    constexpr std::size_t n = std::tuple_size_v<decltype(d.fields)>;
    T out{};
    std::optional<Error> fault;
    auto take = [&](const auto& f, const json& value) {
        using F = typename std::remove_cvref_t<decltype(f)>::type;
        auto r = read_json<F>(value);
        if (!r) fault = r.error();
        else out.*(f.member) = std::move(*r);
        return !fault;
    };
    if (v.is_object()) {
        // A member given twice is refused, as the page never means both.
        const auto& repeated = v.template get_ref<const json::object_t&>().duplicates;
        std::apply(
            [&](const auto&... f) {
                ([&] {
                    if (!fault && std::find(repeated.begin(), repeated.end(), f.key) != repeated.end())
                        fault = Error{"duplicate field `" + std::string(f.key) + "`"};
                }(), ...);
            },
            d.fields);
        if (!fault) std::apply(
            [&](const auto&... f) {
                (([&] {
                     using F = typename std::remove_cvref_t<decltype(f)>::type;
                     auto it = v.find(std::string(f.key));
                     if (it != v.end()) return take(f, *it);
                     if constexpr (!is_optional<F>::value) fault = Error{"missing field `" + std::string(f.key) + "`"};
                     return !fault;
                 }()) &&
                 ...);
            },
            d.fields);
    } else if (v.is_array()) {
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (i >= v.size()) {
                         fault = Error{"invalid length " + std::to_string(v.size()) + ", expected struct " +
                                       std::string(d.name) + " with " + std::to_string(n) + " elements"};
                         return false;
                     }
                     return take(f, v[i++]);
                 }()) &&
                 ...);
            },
            d.fields);
        if (!fault && v.size() > n)
            fault = Error{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    } else {
        fault = type_mismatch(v, "struct " + std::string(d.name));
    }
    if (fault) return std::unexpected(std::move(*fault));
    return out;
}

}  // namespace detail

template <Described T>
struct JsonRead<T> {
    static Result<T> read(const json& v) {
        if constexpr (fields_of<T>().reading == Reading::lenient) return detail::read_lenient_record<T>(v);
        else return detail::read_strict_record<T>(v);
    }
};

// A lenient record takes a value only when it is an object; otherwise it keeps what it had.
template <Described T>
    requires(fields_of<T>().reading == Reading::lenient)
struct JsonLenient<T> {
    static bool read(const json& v, T& out) {
        if (!v.is_object()) return false;
        out = detail::read_lenient_record<T>(v);
        return true;
    }
};

namespace detail {
// A record's object with room for all its members, which are appended in the order of its
// field list: the keys of one record are distinct, so none is looked for first.
template <class T>
constexpr bool distinct_keys() {
    return std::apply(
        [](const auto&... f) {
            const std::string_view keys[] = {f.key...};
            for (std::size_t i = 0; i < std::size(keys); ++i)
                for (std::size_t k = i + 1; k < std::size(keys); ++k)
                    if (keys[i] == keys[k]) return false;
            return true;
        },
        fields_of<T>().fields);
}

template <class T>
json::object_t& record_object(json& j) {
    static_assert(distinct_keys<T>(), "a record names each key once");
    j = json::object();
    auto& members = j.get_ref<json::object_t&>();
    members.reserve(std::tuple_size_v<std::decay_t<decltype(fields_of<T>().fields)>>);
    return members;
}
}  // namespace detail

template <Described T>
void write_record(json& j, const T& v) {
    auto& members = detail::record_object<T>(j);
    std::apply([&](const auto&... f) { (members.emplace_back(std::string(f.key), json(v.*(f.member))), ...); },
               fields_of<T>().fields);
}

// The same from a record given up: its texts move into the JSON instead of being copied.
template <Described T>
    requires(!std::is_lvalue_reference_v<T>)
void write_record(json& j, T&& v) {
    auto& members = detail::record_object<T>(j);
    std::apply([&](const auto&... f) { (members.emplace_back(std::string(f.key), json(std::move(v.*(f.member)))), ...); },
               fields_of<T>().fields);
}

namespace detail {
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
}  // namespace detail

// An answer as JSON, taken apart rather than copied: a list's items (records with large texts,
// such as every icon of a mods list) move into the array one by one.
template <class T>
json moved_json(T&& value) {
    if constexpr (detail::is_vector<std::decay_t<T>> && !std::is_lvalue_reference_v<T>) {
        json out = json::array();
        out.get_ref<json::array_t&>().reserve(value.size());
        for (auto& item : value) out.push_back(json(std::move(item)));
        return out;
    } else {
        return json(std::forward<T>(value));
    }
}

}  // namespace quarn

// One field per member name, each preceded by a comma.
#define QUARN_RECORD_PARENS ()
#define QUARN_RECORD_EXPAND(...) QUARN_RECORD_EXPAND4(QUARN_RECORD_EXPAND4(QUARN_RECORD_EXPAND4(__VA_ARGS__)))
#define QUARN_RECORD_EXPAND4(...) QUARN_RECORD_EXPAND3(QUARN_RECORD_EXPAND3(QUARN_RECORD_EXPAND3(__VA_ARGS__)))
#define QUARN_RECORD_EXPAND3(...) QUARN_RECORD_EXPAND2(QUARN_RECORD_EXPAND2(QUARN_RECORD_EXPAND2(__VA_ARGS__)))
#define QUARN_RECORD_EXPAND2(...) QUARN_RECORD_EXPAND1(QUARN_RECORD_EXPAND1(QUARN_RECORD_EXPAND1(__VA_ARGS__)))
#define QUARN_RECORD_EXPAND1(...) __VA_ARGS__
#define QUARN_RECORD_FIELDS(Type, ...) __VA_OPT__(QUARN_RECORD_EXPAND(QUARN_RECORD_FIELDS_NEXT(Type, __VA_ARGS__)))
#define QUARN_RECORD_FIELDS_NEXT(Type, member, ...) \
    , ::quarn::field(#member, &Type::member) __VA_OPT__(QUARN_RECORD_FIELDS_AGAIN QUARN_RECORD_PARENS(Type, __VA_ARGS__))
#define QUARN_RECORD_FIELDS_AGAIN() QUARN_RECORD_FIELDS_NEXT

#define QUARN_RECORD_AS(Type, reading, ...)                                                              \
    [[maybe_unused]] constexpr auto quarn_fields(const Type*) {                                          \
        return ::quarn::record_fields<Type>(#Type, reading QUARN_RECORD_FIELDS(Type, __VA_ARGS__));     \
    }                                                                                                    \
    [[maybe_unused]] inline void to_json(::quarn::json& j, const Type& v) { ::quarn::write_record(j, v); } \
    [[maybe_unused]] inline void to_json(::quarn::json& j, Type&& v) { ::quarn::write_record(j, std::move(v)); }

#define QUARN_RECORD(Type, ...) QUARN_RECORD_AS(Type, ::quarn::Reading::strict, __VA_ARGS__)
#define QUARN_LENIENT_RECORD(Type, ...) QUARN_RECORD_AS(Type, ::quarn::Reading::lenient, __VA_ARGS__)
