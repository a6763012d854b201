/*
 * Builds an action table from two typed handlers and a fallback, then checks dispatch by the
 * action name. Each request is decoded from JSON into its handler's record and the result is
 * encoded back. Any other name reaches the fallback.
 */
#include "util/actions.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"

namespace quarn {
namespace {

struct GreetReq {
    std::string name = "world";
};
QUARN_LENIENT_RECORD(GreetReq, name)

struct Greeting {
    std::string text;
};
QUARN_RECORD(Greeting, text)

Result<Greeting> greet(GreetReq req) { return Greeting{"hello " + req.name}; }
Result<void> shout(Job& job, GreetReq req) {
    job.log(Level::warn, req.name);
    return {};
}
Result<json> refuse(Job&, json req) { return fail("未知操作: " + text_member_or(req, "action", ""), ErrorKind::refused); }

const ActionTable<json, Job>& table() {
    // As a function-local static, the table is built once on first use and shared by every call.
    static const ActionTable<json, Job> t({action<&greet>("greet"), action<&shout>("shout")}, otherwise<&refuse>());
    return t;
}

TEST(ActionTables, EachActionReadsItsOwnRecordAndAnswersAsJson) {
    test::RecordingApp app;
    auto run = [&](const json& req) { return table().run(text_member_or(req, "action", ""), req, app.job()); };

    EXPECT_EQ(run({{"action", "greet"}, {"name", "Alex"}}).value(), (json{{"text", "hello Alex"}}));
    // A name that is not text keeps the default world rather than failing.
    EXPECT_EQ(run({{"action", "greet"}, {"name", 3}}).value(), (json{{"text", "hello world"}})) << "lenient request";
    EXPECT_EQ(run({{"action", "shout"}, {"name", "hey"}}).value(), json(nullptr));
    EXPECT_EQ(app.payloads("log").back(), (json{{"level", "warn"}, {"text", "hey"}}));

    // Matching is exact, and a null request reads as the empty action.
    for (const json& other : {json{{"action", "Greet"}}, json{{"action", "greet "}}, json(nullptr)}) {
        auto r = run(other);
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message, "未知操作: " + text_member_or(other, "action", ""));
    }

    ASSERT_EQ(table().rows().size(), 2u);
    EXPECT_EQ(table().rows()[0].keys(), std::vector<std::string_view>{"name"});
}

}  // namespace
}  // namespace quarn
