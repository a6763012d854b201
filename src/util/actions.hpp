#pragma once
// Commands that multiplex several operations by an `action` text (skins, the toolbox, LAN rooms,
// the self-update) dispatch through an action table, as the command table does for commands:
// each row is a name and a typed body, one hop away.
//
//     Result<SkinFile> load_skin_file(SkinFileReq req);             // a lenient record of `req`
//     LanListing list_rooms(App& app, LanReq req);                  // the command's own record
//     Result<UpdatedMods> apply_updates(Job& job, BoxExtraReq req); // with what the command injects
//
//     const ActionTable<json>& skin_actions() {
//         static const ActionTable<json> table({action<&load_skin_file>("load_file"), ...},
//                                               otherwise<&unknown_skin_action>());
//         return table;
//     }
//     Result<json> skin_ctl(json req) { return skin_actions().run(text_member_or(req, "action", ""), req); }
//
// A body takes the command's input as it is (`Input`), or a record read from it (when the input
// is a JSON value), optionally after the context the command passes on (`Job&`, `App&`); it
// answers anything that converts to JSON (a record, json, a list), or a Result of it (nothing
// is null). A row knows the record its body answers (`result_keys`; for a value written by
// hand whose members depend on its form, every member it can write), so the page's type for
// that action can be checked against it.
// The table compares names exactly; a name it does not hold goes to the `otherwise` body, which
// answers the command's "unknown action" message or performs its default action.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/failure.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quarn {

// The record that a body (a command's or an action's) answers: its value's type (or its
// Result's), or the element type of a list.
template <class R>
struct answered {
    using type = R;
};
template <class T>
struct answered<Result<T>> : answered<T> {};
template <class T>
struct answered<std::vector<T>> {
    using type = T;
};

template <class Input, class... Ctx>
struct ActionRow {
    std::string_view name;
    Result<json> (*run)(const Input& input, Ctx&... ctx) = nullptr;
    // The members of the request that this action reads, when its body takes a record.
    std::vector<std::string_view> (*keys)() = nullptr;
    // The members of the record that this action answers, when its body answers one.
    std::vector<std::string_view> (*result_keys)() = nullptr;
};

namespace action_detail {

template <class F>
struct traits;
template <class R, class... A>
struct traits<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
};

template <class R>
Result<json> to_json_result(R&& outcome) {
    using T = std::decay_t<R>;
    try {
        if constexpr (std::is_same_v<T, Result<void>>) {
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return json(nullptr);
        } else if constexpr (requires { typename T::error_type; }) {
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return json(std::move(*outcome));
        } else {
            return json(std::forward<R>(outcome));  // a body that cannot fail
        }
    } catch (const std::exception& e) {
        return std::unexpected(internal_failure(e.what()));
    }
}

// The input as the body's request parameter: the input itself, or a record read from it.
template <class P, class Input>
Result<P> request_of(const Input& input) {
    if constexpr (std::is_same_v<P, Input>) return input;
    else {
        static_assert(std::is_same_v<Input, json>, "only a JSON input is read into another record");
        return read_json<P>(input);
    }
}

template <class P>
std::vector<std::string_view> keys_of() {
    if constexpr (Described<P>) return record_keys<P>();
    else return {};
}

// A value whose writer leaves members out by its form lists every member it can write.
template <class T>
concept ListsWrittenKeys = requires(const T* p) {
    { quarn_written_keys(p) } -> std::same_as<std::vector<std::string_view>>;
};

template <class R>
constexpr std::vector<std::string_view> (*result_keys_of())() {
    using T = typename answered<R>::type;
    if constexpr (Described<T>) return &record_keys<T>;
    else if constexpr (ListsWrittenKeys<T>) return [] { return quarn_written_keys(static_cast<const T*>(nullptr)); };
    else return nullptr;
}

template <auto Body, class Input, class... Ctx>
Result<json> run(const Input& input, Ctx&... ctx) {
    using params = typename traits<decltype(Body)>::params;
    constexpr std::size_t n = std::tuple_size_v<params>;
    static_assert(n == 1 || n == sizeof...(Ctx) + 1, "a body takes the request, after the command's context or alone");
    using P = std::decay_t<std::tuple_element_t<n - 1, params>>;
    auto request = request_of<P>(input);
    if (!request) return std::unexpected(std::move(request.error()));
    if constexpr (n == 1) return to_json_result(Body(std::move(*request)));
    else return to_json_result(Body(ctx..., std::move(*request)));
}

}  // namespace action_detail

template <class Input, class... Ctx>
class ActionTable {
public:
    using Row = ActionRow<Input, Ctx...>;

    ActionTable(std::initializer_list<Row> rows, Row otherwise) : rows_(rows), otherwise_(otherwise) {}

    // Runs the row named `action`, else the `otherwise` body.
    Result<json> run(std::string_view action, const Input& input, Ctx&... ctx) const {
        for (const auto& row : rows_)
            if (row.name == action) return row.run(input, ctx...);
        return otherwise_.run(input, ctx...);
    }

    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
    Row otherwise_;
};

// A row of a table whose input and context are deduced where the row is used.
template <auto Body>
struct action_body {
    std::string_view name;
    template <class Input, class... Ctx>
    operator ActionRow<Input, Ctx...>() const {
        using params = typename action_detail::traits<decltype(Body)>::params;
        using P = std::decay_t<std::tuple_element_t<std::tuple_size_v<params> - 1, params>>;
        using R = typename action_detail::traits<decltype(Body)>::result;
        return {name, &action_detail::run<Body, Input, Ctx...>, &action_detail::keys_of<P>,
                action_detail::result_keys_of<R>()};
    }
};

template <auto Body>
action_body<Body> action(std::string_view name) {
    return {name};
}

template <auto Body>
action_body<Body> otherwise() {
    return {""};
}

}  // namespace quarn
