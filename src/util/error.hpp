#pragma once
// Failures are values: every operation returns its result or one message for the user.
//
// The message is the sentence the page shows, unchanged: short, in the user's words, naming
// what failed and at most a host (util/failure.hpp words the usual causes). What only a
// developer needs (the full address, the library's or the system's own text) is the detail,
// which goes to the log beside the message and never to the page. Where a caller must tell failures
// apart (the network could not be reached, the other side refused, failed or is busy, the thing is
// not there, the user cancelled a dialog) the error also carries its kind; the kind never changes
// the message.
//
// `Result` is [[nodiscard]]: a result that is dropped by mistake is a warning, one that is
// dropped on purpose is cast to void.
//
// QUARN_TRY(expr) evaluates a Result; on failure the enclosing function returns its error, else
// the expression has the value (nothing for Result<void>):
//
//     auto doc = QUARN_TRY(load_version_json(root, id));
//     QUARN_TRY(write_version_json(root, name, *doc));

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quarn {

enum class ErrorKind {
    other,
    network,    // no answer: the name could not be resolved, no connection, a cut connection
    stalled,    // no answer in time: nothing, or too little, arrived within the transfer's limits
    refused,    // an answer that says no: an error status, a permission the system denied
    not_found,  // the thing asked for is not there: HTTP 404 or 410, a missing file
    server,     // the other side failed to answer: an HTTP status from 500 to 599
    busy,       // the other side refuses for now and may take the request later: HTTP 429
    cancelled,  // the user closed a dialog without choosing
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::other;
    std::string detail;  // for the log only
};

// Whether a failure is the network's: no answer at all (`network`) or none in time (`stalled`).
// Where failures are told apart for the user, a time-out is framed as any other lost answer.
inline bool network_failure(ErrorKind kind) { return kind == ErrorKind::network || kind == ErrorKind::stalled; }
inline bool network_failure(const Error& e) { return network_failure(e.kind); }

template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using base = std::expected<T, Error>;

public:
    using base::base;
    Result(base other) : base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
    return std::unexpected<Error>(Error{std::move(message), kind});
}

// The same failure with a message put around it: the kind and the detail stay.
inline std::unexpected<Error> fail(std::string message, const Error& cause) {
    return std::unexpected<Error>(Error{std::move(message), cause.kind, cause.detail});
}

namespace detail {

template <class R>
Error take_error(R&& r) {
    return std::forward<R>(r).error();
}

template <class R>
decltype(auto) take_value(R&& r) {
    using V = typename std::remove_cvref_t<R>::value_type;
    if constexpr (std::is_void_v<V>) return;
    else return V(std::move(*r));
}

}  // namespace detail

}  // namespace quarn

#define QUARN_TRY(...)                                                                              \
    ({                                                                                              \
        auto&& quarn_try_result_ = (__VA_ARGS__);                                                   \
        if (!quarn_try_result_)                                                                     \
            return std::unexpected<::quarn::Error>(::quarn::detail::take_error(std::move(quarn_try_result_))); \
        ::quarn::detail::take_value(quarn_try_result_);                                             \
    })
