#pragma once
// Binds a command body to its argument keys. The body's parameter types say how each key is
// decoded (string, optional string, boolean, list, pair list, any JSON value, record); an
// `App&` first parameter is the injected application handle and a `Job&` first parameter a
// job handle of its own for this call (long work: installs, launches, imports); neither reads
// a key. Keys are decoded in order and the first fault ends the call before the body runs.
// A fault is the page's mistake, said as one (`arg_fault`), except a value of the right form
// that the program refuses (`ErrorKind::refused`, such as a mod loader it does not know): that
// reader's message is the user's sentence and is answered as it is.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "game/mod_loader.hpp"
#include "lib/dispatch.hpp"
#include "util/actions.hpp"
#include "util/download_source.hpp"
#include "util/fs_text.hpp"
#include "util/jobs.hpp"
#include "util/record.hpp"

namespace quarn::lib {

namespace bind_detail {

std::string arg_fault(std::string_view command, std::string_view key, std::string_view detail);

template <class T>
std::expected<T, std::string> decode_key(const CallCtx& c, std::string_view key) {
    if (!c.payload) {
        return std::unexpected(arg_fault(c.command, key,
                                         "command " + std::string(c.command) + " expected a value for key " +
                                             std::string(key) + " but the IPC call used a bytes payload"));
    }
    const json* value = nullptr;
    if (c.payload->is_object()) {
        auto it = c.payload->find(std::string(key));
        if (it != c.payload->end()) value = &*it;
    }
    if (!value) {
        if constexpr (is_optional<T>::value) {
            return T{};
        } else {
            return std::unexpected(arg_fault(
                c.command, key, "command " + std::string(c.command) + " missing required key " + std::string(key)));
        }
    }
    auto r = read_json<T>(*value);
    if (!r && r.error().kind == ErrorKind::refused) return std::unexpected(std::move(r.error().message));
    if (!r) return std::unexpected(arg_fault(c.command, key, r.error().message));
    return std::move(*r);
}

// The detail of a failure (the whole address, the library's or the system's own words) goes to
// the log beside the message; the page shows the message only.
void log_failure_detail(App& app, const Error& error);

// The reply to an exception that got through (`what` its text, empty when it had none): the
// user's sentence, the text logged beside it.
Reply internal_reply(App& app, std::string_view what);

// A body's outcome becomes the reply: its value as JSON (none as null), or its message.
template <class R>
Reply to_reply(App& app, R&& outcome) {
    using T = std::decay_t<R>;
    try {
        if constexpr (requires { typename T::error_type; }) {
            if (!outcome) {
                log_failure_detail(app, outcome.error());
                return std::unexpected(outcome.error().message);
            }
            if constexpr (std::is_same_v<T, Result<void>>) return json(nullptr);
            else return moved_json(std::move(*outcome));
        } else {
            return json(std::forward<R>(outcome));
        }
    } catch (const std::exception& e) {
        return internal_reply(app, e.what());
    }
}

enum class Injected { nothing, app, job };

template <class F>
struct body_traits;
template <class R, class... A>
struct body_traits<R (*)(A...)> {
    using params = std::tuple<std::decay_t<A>...>;
    using result = R;
    static constexpr Injected injects = Injected::nothing;
};
template <class R, class... A>
struct body_traits<R (*)(App&, A...)> {
    using params = std::tuple<std::decay_t<A>...>;
    using result = R;
    static constexpr Injected injects = Injected::app;
};
template <class R, class... A>
struct body_traits<R (*)(Job&, A...)> {
    using params = std::tuple<std::decay_t<A>...>;
    using result = R;
    static constexpr Injected injects = Injected::job;
};

// The keys of each record the body can answer, or none when it answers something else.
template <class T>
struct shapes_of {
    static constexpr bool described = Described<T>;
    static std::vector<std::vector<std::string_view>> get() { return {record_keys<T>()}; }
};
template <class... T>
struct shapes_of<std::variant<T...>> {
    static constexpr bool described = (Described<T> && ...);
    static std::vector<std::vector<std::string_view>> get() { return {record_keys<T>()...}; }
};

template <class R>
constexpr std::vector<std::vector<std::string_view>> (*result_shapes_of())() {
    using S = shapes_of<typename answered<R>::type>;
    if constexpr (S::described) return &S::get;
    else return nullptr;
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// The form in which a parameter of type T is decoded (see WireForm); a type it does not know is
// `unknown`, which the page's agreement test reports.
template <class T>
WireForm wire_form() {
    using K = WireForm::Kind;
    WireForm f;
    if constexpr (is_optional<T>::value) {
        f = wire_form<typename T::value_type>();
        f.nullable = true;
    } else if constexpr (std::is_same_v<T, bool>) {
        f.kind = K::boolean;
    } else if constexpr (std::is_arithmetic_v<T>) {
        f.kind = K::number;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_base_of_v<FsText, T> ||
                         std::is_same_v<T, DownloadSource> || std::is_same_v<T, ModLoader>) {
        // The download source and the mod loader are read from their texts
        // (util/download_source.hpp, game/mod_loader.hpp); another enumeration stays unknown
        // until its form is named here.
        f.kind = K::text;
    } else if constexpr (std::is_same_v<T, json>) {
        f.kind = K::any;
    } else if constexpr (is_vector<T>::value) {
        f.kind = K::list;
        f.items.push_back(wire_form<typename T::value_type>());
    } else if constexpr (is_pair<T>::value) {
        f.kind = K::pair;
        f.items = {wire_form<typename T::first_type>(), wire_form<typename T::second_type>()};
    } else if constexpr (Described<T>) {
        constexpr auto described = fields_of<T>();
        f.kind = K::record;
        f.lenient = described.reading == Reading::lenient;
        f.type_name = described.name;
        std::apply(
            [&](const auto&... field) {
                (f.members.emplace_back(field.key, wire_form<typename std::decay_t<decltype(field)>::type>()), ...);
            },
            described.fields);
    }
    return f;
}

template <auto Body>
Reply run(const CallCtx& c, const CommandRow& row) {
    using traits = body_traits<decltype(Body)>;
    using params = typename traits::params;
    constexpr std::size_t n = std::tuple_size_v<params>;

    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Reply {
        std::tuple<std::optional<std::tuple_element_t<I, params>>...> values;
        std::string fault;
        const bool ok = ([&] {
            auto r = decode_key<std::tuple_element_t<I, params>>(c, row.keys[I]);
            if (!r) {
                fault = std::move(r.error());
                return false;
            }
            std::get<I>(values).emplace(std::move(*r));
            return true;
        }() && ...);
        if (!ok) return std::unexpected(std::move(fault));
        if constexpr (traits::injects == Injected::app) {
            return to_reply(c.app, Body(c.app, std::move(*std::get<I>(values))...));
        } else if constexpr (traits::injects == Injected::job) {
            Job job(c.app);
            struct Ends {  // before the reply, however the body ends
                const Job& job;
                ~Ends() { job.end(); }
            } ends{job};
            return to_reply(c.app, Body(job, std::move(*std::get<I>(values))...));
        } else {
            return to_reply(c.app, Body(std::move(*std::get<I>(values))...));
        }
    }(std::make_index_sequence<n>{});
}

}  // namespace bind_detail

template <auto Body, std::size_t N>
CommandRow command(std::string_view name, Mode mode, const char* const (&keys)[N]) {
    using traits = bind_detail::body_traits<decltype(Body)>;
    static_assert(std::tuple_size_v<typename traits::params> == N, "one key per body parameter");
    static_assert(N <= CommandRow::max_keys);
    CommandRow row{name, mode};
    for (std::size_t i = 0; i < N; ++i) row.keys[i] = keys[i];
    row.key_count = N;
    row.run = &bind_detail::run<Body>;
    row.result_shapes = bind_detail::result_shapes_of<typename traits::result>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((row.forms[I] = &bind_detail::wire_form<std::tuple_element_t<I, typename traits::params>>), ...);
    }(std::make_index_sequence<N>{});
    return row;
}

template <auto Body>
CommandRow command(std::string_view name, Mode mode) {
    using traits = bind_detail::body_traits<decltype(Body)>;
    static_assert(std::tuple_size_v<typename traits::params> == 0, "this body takes keys");
    return CommandRow{name, mode, {}, 0, &bind_detail::run<Body>,
                      bind_detail::result_shapes_of<typename traits::result>()};
}

}  // namespace quarn::lib
