#pragma once
// The command table and its dispatcher: a page call arrives by name with a JSON object of
// arguments, its keys are decoded in the command's order, its body runs, and exactly one
// reply goes back: the body's JSON value, or one error text.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/backend.hpp"
#include "util/app.hpp"
#include "util/json.hpp"

namespace quarn::lib {

enum class Mode { Sync, Async };

// What a call carries: the application handle, the name, and the argument payload
// (null when the caller sent raw bytes rather than JSON).
struct CallCtx {
    App& app;
    std::string_view command;
    const json* payload;
};

// The reply of a call, as the front doors take it from the backend.
using shell::Reply;

// The form a key's value must take, as its body's parameter decodes it: text, a boolean, a
// number, any JSON value, a list or a pair of forms, or a record's members (a lenient record
// takes any value); `nullable` when null or leaving the key out is also taken. The test of the
// page's calls (tests/lib/page_agreement_test.cpp) holds the page's argument types against it.
struct WireForm {
    enum class Kind { text, boolean, number, any, list, pair, record, unknown };
    Kind kind = Kind::unknown;
    bool nullable = false;
    bool lenient = false;
    std::string_view type_name;  // the C++ type's record name, or empty
    std::vector<WireForm> items;
    std::vector<std::pair<std::string_view, WireForm>> members;
};

struct CommandRow {
    static constexpr std::size_t max_keys = 10;
    std::string_view name;
    Mode mode;
    std::array<std::string_view, max_keys> keys{};
    std::size_t key_count = 0;
    Reply (*run)(const CallCtx&, const CommandRow&) = nullptr;
    // When the body answers a record (or a list of one): that record's keys, in order; when it
    // answers one of several records (a variant), each one's keys.
    std::vector<std::vector<std::string_view>> (*result_shapes)() = nullptr;
    // The form of each key's value, in the order of `keys`.
    std::array<WireForm (*)(), max_keys> forms{};
    // What a synchronous call touches, read from its arguments (keys of `LaneQueue`,
    // util/tasks.hpp): it runs once the calls before it that touch the same things have ended.
    std::vector<std::string> (*touches)(const json* payload) = nullptr;

    std::span<const std::string_view> key_list() const { return {keys.data(), key_count}; }
};

// The 46 commands, in the order in which names are compared.
std::span<const CommandRow> command_table();

// Hands each module the operations of other modules that its layer cannot reach; done once
// before the first command runs.
void connect_modules();

// Stops the long-lived services that commands started (the LAN listener and announcer) and
// joins their threads; once stopped they do not start again.
void stop_services() noexcept;

// Exact match: same length, same bytes.
const CommandRow* find_command(std::string_view name);

// Decodes the row's keys and runs its body on the calling thread. A body that throws answers
// the sentence of `internal_failure` (util/failure.hpp); the exception's text is logged beside it.
Reply run_command(const CommandRow& row, App& app, const json* payload);

std::string not_found_text(std::string_view name);

}  // namespace quarn::lib
