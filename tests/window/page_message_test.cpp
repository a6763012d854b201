// The page's calls as the window receives them: script messages read through JavaScriptCore,
// every one that names a call answered, also when its arguments cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "page_message.hpp"  // src/window

namespace quarn::shell {
namespace {

// Turns parse_json's result into the optional that read_page_call takes as its reader. The cases
// also use it to build their expected arguments from JSON text.
std::optional<json> read(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Each test gets a fresh JavaScriptCore context, which SetUp creates and TearDown releases.
class PageMessage : public ::testing::Test {
protected:
    void SetUp() override { context_ = jsc_context_new(); }
    void TearDown() override { g_object_unref(context_); }

    // The message as the page would post it, built by `script`.
    std::optional<PageCall> call_of(const char* script) {
        // The -1 length makes JavaScriptCore read the script up to its terminating NUL. The
        // exception check flags a test script that fails to run, which is not the same as a
        // message the reader rejects.
        JSCValue* value = jsc_context_evaluate(context_, script, -1);
        EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
        auto call = read_page_call(value, read);
        g_object_unref(value);
        return call;
    }

    JSCContext* context_ = nullptr;
};

// A lone surrogate, 300 levels of nested arrays and a cyclic object still give a call with its id
// and command. Such a call carries kUnreadableArguments instead of arguments, so the window can
// still answer it.
TEST_F(PageMessage, ReadsCallsAndAnswersThoseWhoseArgumentsCannotBeRead) {
    struct Case {
        const char* name;
        const char* script;
        json id;
        std::string command;
        // Null for the unreadable cases, because their arguments are never compared.
        const char* args;  // JSON text
        bool unreadable;
    } cases[] = {
        {"a call", "({id: 4, cmd: 'rename_save', args: {root: '/r', new_name: '世界 2'}})", 4, "rename_save",
         R"({"root": "/r", "new_name": "世界 2"})", false},
        {"no arguments", "({id: 5, cmd: 'default_root'})", 5, "default_root", "{}", false},
        {"a lone surrogate in a text", "({id: 6, cmd: 'rename_save', args: {new_name: 'ab\\ud83d'}})", 6, "rename_save",
         nullptr, true},
        {"nesting deeper than the reader takes",
         "(() => { let a = 1; for (let i = 0; i < 300; i++) a = [a]; return {id: 7, cmd: 'inspect_drop', args: {paths: a}}; })()",
         7, "inspect_drop", nullptr, true},
        {"a value with no JSON form", "(() => { const a = {}; a.self = a; return {id: 8, cmd: 'launch_game', args: a}; })()",
         8, "launch_game", nullptr, true},
    };
    for (const auto& c : cases) {
        auto call = call_of(c.script);
        // ASSERT stops at the first case with no call, because the lines below dereference the
        // optional.
        ASSERT_TRUE(call) << c.name;
        EXPECT_EQ(call->id, c.id) << c.name;
        EXPECT_EQ(call->command, c.command) << c.name;
        if (c.unreadable) {
            EXPECT_EQ(call->unreadable, std::string(kUnreadableArguments)) << c.name;
        } else {
            EXPECT_FALSE(call->unreadable) << c.name;
            // The "no arguments" case expects "{}", so a missing args field reads as an empty
            // object.
            EXPECT_EQ(call->args, read(c.args)) << c.name;
        }
    }
}

// Without an id and a text cmd, a message is dropped. The last two scripts show this holds even
// when its arguments are unreadable.
TEST_F(PageMessage, IgnoresMessagesThatNameNoCall) {
    for (const char* script : {"({cmd: 'default_root', args: {}})", "({id: 1, args: {}})", "({id: 1, cmd: 3})",
                               "'default_root'", "({id: 2, cmd: 4, args: {t: '\\udc00'}})", "({cmd: 'x', args: {t: '\\udc00'}})"}) {
        EXPECT_FALSE(call_of(script)) << script;
    }
}

}  // namespace
}  // namespace quarn::shell
