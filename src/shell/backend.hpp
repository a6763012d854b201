#pragma once
// What every front door needs of the backend: call a command by name with its JSON
// arguments and receive exactly one reply, on any thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::shell {

// The answer of every front door to a call whose arguments it cannot read as JSON.
inline constexpr std::string_view kUnreadableArguments = "页面发出的请求参数无法读取（含有无效字符或层级过深）";

// A fulfilled call carries the JSON result; a rejected one its error text.
using Reply = std::expected<json, std::string>;
using ReplyFn = std::function<void(Reply)>;

class Backend {
public:
    virtual ~Backend() = default;
    // `payload` is empty when the caller sent raw bytes instead of JSON.
    virtual void invoke(std::string command, std::optional<json> payload, ReplyFn done) = 0;
    // Stops the long-lived services that commands started (joining their threads). Each front
    // door calls it once as the application ends, before the process exits.
    virtual void shutdown() noexcept {}
};

// Each front door creates its application handle and then asks for the backend.
using BackendFactory = std::function<std::unique_ptr<Backend>(App&)>;

}  // namespace quarn::shell
