// The page and the backend agree on the names that cross between them: the page's `backendApi`
// sends every command of the table with exactly that command's keys, the multiplexed commands'
// actions are rows of their action tables and send only what those read, the records the page
// types have the backend's fields, and the page's copy of the task ids is the backend's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "auth/microsoft.hpp"
#include "auth/skin.hpp"
#include "auth/yggdrasil.hpp"
#include "catalog/repair.hpp"
#include "catalog/search.hpp"
#include "content/commands.hpp"
#include "content/crash.hpp"
#include "content/files.hpp"
#include "content/screenshots.hpp"
#include "game/tasks.hpp"
#include "install/commands.hpp"
#include "install/instances.hpp"
#include "install/vanilla.hpp"
#include "launch/java.hpp"
#include "launch/launch_opts.hpp"
#include "lib/dispatch.hpp"
#include "market/detail.hpp"
#include "server/commands.hpp"
#include "server/lan.hpp"
#include "support/source_file.hpp"
#include "support/ts_source.hpp"
#include "updater/commands.hpp"
#include "util/jobs.hpp"

namespace quarn::lib {
namespace {

using test::read_source;

// Copies any range of names into a sorted set, so comparisons ignore order and repeats: the keys
// {"b", "a", "a"} become {"a", "b"}.
template <class Keys>
std::set<std::string> as_set(const Keys& keys) {
    return {keys.begin(), keys.end()};
}

// Calls `visit(command, row)` for each row of each multiplexed command's action table.
template <class F>
void each_action_row(F visit) {
    // Generic over the table because each command's action table may have its own row type;
    // `visit` also takes the row as `auto`.
    auto rows_of = [&](const std::string& command, const auto& table) {
        for (const auto& row : table.rows()) visit(command, row);
    };
    // Only these four tables are visited, so the action checks of the tests below cover a
    // multiplexed command only once it is listed here.
    rows_of("skin_ctl", auth::skin_actions());
    rows_of("box_extra", content::box_actions());
    rows_of("lan_ctl", server::lan_actions());
    rows_of("updater_ctl", updater::updater_actions());
}

// The rows of each multiplexed command's action table: name -> the request members it reads.
std::map<std::string, std::map<std::string, std::set<std::string>>> action_tables() {
    // A command with no rows does not appear; a second row of the same name in one table replaces
    // the first, since the inner map is assigned by name.
    std::map<std::string, std::map<std::string, std::set<std::string>>> out;
    each_action_row([&](const std::string& command, const auto& row) {
        out[command][std::string(row.name)] = as_set(row.keys());
    });
    return out;
}

// Each call the page makes must name a backend command and send exactly its keys. For a
// multiplexed command, its action must be a row and the request may carry only that row's keys.
// Every command of the table must be called somewhere.
TEST(PageAgreement, BackendApiSendsEveryCommandWithItsKeys) {
    const auto calls = test::ts_backend_calls(read_source("web/src/api/backendApi.ts"));
    // A floor on the count catches a reader that finds too few calls and would let every check
    // below pass on almost nothing.
    ASSERT_GE(calls.size(), 46u);
    const auto tables = action_tables();
    std::set<std::string> sent;
    for (const auto& call : calls) {
        // Attaches the call's line and command to every failure in this iteration of the loop.
        SCOPED_TRACE("backendApi.ts line " + std::to_string(call.line) + ": " + call.command);
        const CommandRow* row = find_command(call.command);
        ASSERT_NE(row, nullptr) << "the page calls a command the backend does not have";
        sent.insert(call.command);
        // Compared as sets, so the order in which the object literal lists its keys does not
        // matter.
        EXPECT_EQ(as_set(call.args.keys()), as_set(row->key_list()));

        // Commands without an action table are fully checked by the key comparison above.
        auto table = tables.find(call.command);
        if (table == tables.end()) continue;
        // The action can only be matched to a row when it is written out, so a computed request or
        // action fails the test rather than being skipped.
        const test::TsEntry* req = call.args.find("req");
        ASSERT_TRUE(req && req->object) << "the request is not an object literal";
        const test::TsEntry* action = req->object->find("action");
        ASSERT_TRUE(action && action->text) << "the action is not a string literal";
        auto rows = table->second.find(*action->text);
        ASSERT_NE(rows, table->second.end()) << "no row for the action " << *action->text;
        std::set<std::string> readable = rows->second;
        // `action` selects the row and is not one of its keys, so it is added to what the request
        // may carry.
        readable.insert("action");
        for (const auto& key : req->object->keys())
            EXPECT_TRUE(readable.contains(key)) << "the action " << *action->text << " does not read " << key;
    }
    // The reverse direction: a backend command that no page method calls fails here by name.
    for (const auto& row : command_table()) EXPECT_TRUE(sent.contains(std::string(row.name))) << row.name;
}

// The page's types held against the form each key's value takes as its body decodes it. A
// method's argument object names its parameters (`{ root, old_id: oldId }`, a parameter written
// in camelCase under its key), string literals or object literals of those; the TypeScript type
// of each value must be the form the backend reads: text, a boolean, a number, a list, a pair,
// a record with the fields it reads (a field the backend needs is never left out or null).
class ArgumentCheck {
public:
    // `types_` is the TypeScript text in which named record types are looked up.
    // `argument_problems` passes the types file followed by the API file, so declarations from
    // either are found.
    explicit ArgumentCheck(std::string types) : types_(std::move(types)) {}

    // The problems of one method's call against its command row.
    std::vector<std::string> method(const test::TsBackendMethod& m, const CommandRow& row) {
        // Cleared at the start so one check can run over many methods; each call returns only that
        // method's problems.
        problems_.clear();
        const auto keys = row.key_list();
        for (const auto& entry : m.call.args.entries) {
            const auto at = std::find(keys.begin(), keys.end(), entry.key);
            if (at == keys.end()) continue;  // a key of no row: the test of the keys says so
            // `row.forms` lines up with `key_list()` by position; the form of the key found at
            // index i is made by calling the i-th entry.
            const WireForm form = row.forms[static_cast<std::size_t>(at - keys.begin())]();
            // The location starts as "method key", e.g. "renameInstance old_id", which is the
            // prefix the fault cases of the test below look for.
            value(m, entry, form, m.name + " " + entry.key);
        }
        return problems_;
    }

private:
    // Strips spaces only; other whitespace stays in the text.
    static std::string trim(std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return std::string(t);
    }

    // The parts of `t` between `sep` at the outer level.
    static std::vector<std::string> split(std::string_view t, char sep) {
        std::vector<std::string> out;
        int depth = 0;
        std::size_t from = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
            else if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
            else if (c == sep && depth == 0) {
                out.push_back(trim(t.substr(from, i - from)));
                from = i + 1;
            }
        }
        // The last part is always pushed, even when empty, so "| a" yields "" and "a"; `type`
        // skips the empty part.
        out.push_back(trim(t.substr(from)));
        return out;
    }

    // Turns a camelCase parameter into its snake_case key, e.g. "oldId" becomes "old_id", so a
    // parameter can be matched with the key it is sent under.
    static std::string snake(std::string_view name) {
        std::string out;
        for (char c : name) {
            if (c >= 'A' && c <= 'Z') out += '_', out += static_cast<char>(c - 'A' + 'a');
            else out += c;
        }
        return out;
    }

    // Each problem reads "where: what", which the fault cases match by prefix.
    void problem(const std::string& where, const std::string& what) { problems_.push_back(where + ": " + what); }

    // One argument's value: a parameter, a string literal or an object literal.
    void value(const test::TsBackendMethod& m, const test::TsEntry& entry, const WireForm& form, const std::string& where) {
        // A form that reads anything, or a lenient record, accepts any value, so nothing further
        // is checked.
        if (form.kind == WireForm::Kind::any || (form.kind == WireForm::Kind::record && form.lenient)) return;
        // A string literal is checked as the non-nullable type string.
        if (entry.text) return type("string", false, form, where);
        if (entry.object) return literal(m, *entry.object, form, where);
        // An expression such as `items.map(...)` has no name (the reader test shows it as ""), so
        // its type cannot be looked up.
        const test::TsParam* p = entry.name.empty() ? nullptr : m.param(entry.name);
        if (!p) return problem(where, "its value is no parameter or literal, so its form cannot be told");
        // For the swap `old_id: newId`, snake("newId") is "new_id", not "old_id", so this reports
        // "sends the parameter newId". The type is still checked afterwards.
        if (snake(p->name) != entry.key) problem(where, "sends the parameter " + p->name);
        // An optional parameter counts as possibly absent, which `type` treats like a null in the
        // union.
        type(p->type, p->optional, form, where);
    }

    void literal(const test::TsBackendMethod& m, const test::TsObject& object, const WireForm& form, const std::string& where) {
        // An object literal can only meet a record form.
        if (form.kind != WireForm::Kind::record) return problem(where, "an object where the backend reads another form");
        // Every member the backend reads must be written unless the backend allows it to be null.
        for (const auto& [key, member] : form.members)
            if (!object.find(key) && !member.nullable) problem(where, "leaves out " + std::string(key));
        // Each written member must be one the backend reads. Known members recurse with the path
        // extended, e.g. "getWallpaper req.root"; an unknown one gives "getWallpaper req: sends
        // folder, …".
        for (const auto& entry : object.entries) {
            const auto member = std::find_if(form.members.begin(), form.members.end(),
                                             [&](const auto& mf) { return mf.first == entry.key; });
            if (member == form.members.end()) problem(where, "sends " + entry.key + ", which the backend does not read");
            else value(m, entry, member->second, where + "." + entry.key);
        }
    }

    // A TypeScript type against a form; `absent` when the value may be left out.
    void type(std::string_view written, bool absent, const WireForm& form, const std::string& where) {
        using K = WireForm::Kind;
        // The same early acceptance as in `value`, since `type` is also reached directly through
        // list, tuple and record members.
        if (form.kind == K::any || (form.kind == K::record && form.lenient)) return;
        if (form.kind == K::unknown) return problem(where, "the backend's type has no known form");
        // An optional parameter or member starts out nullable even when its type has no null.
        bool nullable = absent;
        std::set<std::string> shapes;
        // Each union member is classified: null and undefined only set nullability, and quoted
        // literal types count as string. For example, "'a' | 'b' | null" gives the shapes
        // {"string"} and nullable.
        for (std::string part : split(written, '|')) {
            if (part.empty()) continue;  // a union that starts with "|"
            if (part == "null" || part == "undefined") nullable = true;
            else if (part.front() == '\'' || part.front() == '"') shapes.insert("string");
            else shapes.insert(part);
        }
        // This is reported but checking goes on, so a type that is also of the wrong form gives
        // both problems.
        if (nullable && !form.nullable) problem(where, "may be null or left out where the backend needs a value");
        // A union of two forms, or a type that is only null, gives no single form to check
        // against.
        if (shapes.size() != 1) return problem(where, "the type " + std::string(written) + " is not one form");
        std::string t = *shapes.begin();
        // Unwraps one pair of outer parentheses, e.g. "(Foo)" becomes "Foo".
        if (t.front() == '(' && t.back() == ')') t = trim(std::string_view(t).substr(1, t.size() - 2));
        // Reports a form mismatch but does not stop; the list and tuple branches check the kind
        // again before recursing.
        auto want = [&](K kind, const char* what) {
            if (form.kind != kind) problem(where, "sends " + std::string(what) + " where the backend reads another form");
        };
        if (t == "string") return want(K::text, "text");
        if (t == "boolean") return want(K::boolean, "a boolean");
        if (t == "number") return want(K::number, "a number");
        // Checked before the tuple branch, so "[string, string][]" is a list whose element
        // "[string, string]" is then checked as a pair against `items[0]`.
        if (t.ends_with("[]")) {
            want(K::list, "a list");
            if (form.kind == K::list) type(t.substr(0, t.size() - 2), false, form.items[0], where + "[]");
            return;
        }
        if (t.front() == '[') {
            // "[string, number]" splits into "string" and "number", which are checked against
            // `items[0]` and `items[1]`. Any count other than two is a problem.
            const auto parts = split(std::string_view(t).substr(1, t.size() - 2), ',');
            want(K::pair, "a tuple");
            if (form.kind != K::pair) return;
            if (parts.size() != 2) return problem(where, "a tuple of " + std::to_string(parts.size()));
            for (std::size_t i = 0; i < 2; ++i) type(parts[i], false, form.items[i], where + "[" + std::to_string(i) + "]");
            return;
        }
        // Whatever is left is taken as a record type, by name or written inline, and only a record
        // form can take it.
        if (form.kind != K::record) return problem(where, "sends " + t + " where the backend reads another form");
        test::TsShape shape;
        // Any exception from resolving the type becomes a problem for this argument instead of
        // ending the test.
        try {
            shape = test::ts_object_type(types_, t);
        } catch (const std::exception& e) {
            return problem(where, e.what());
        }
        // Each member the backend reads must be in the type unless it is nullable. Present members
        // recurse with their own optional flag.
        for (const auto& [key, member] : form.members) {
            const auto it = std::find_if(shape.begin(), shape.end(), [&](const auto& s) { return s.name == key; });
            if (it == shape.end()) {
                if (!member.nullable) problem(where, t + " has no " + std::string(key));
                continue;
            }
            type(it->type, it->optional, member, where + "." + std::string(key));
        }
        // The other direction: a member the page types but the backend never reads is also a
        // problem.
        for (const auto& s : shape)
            if (std::none_of(form.members.begin(), form.members.end(), [&](const auto& mf) { return mf.first == s.name; }))
                problem(where, t + "." + s.name + " is not read by the backend");
    }

    std::string types_;
    // Filled by `problem` during one `method` call.
    std::vector<std::string> problems_;
};

// Every method's arguments against its command row, for the sources given.
std::vector<std::string> argument_problems(const std::string& api, const std::string& types) {
    // One check serves every method; the sources are joined so a type named in either file can be
    // resolved.
    ArgumentCheck check(types + api);
    std::vector<std::string> out;
    // Only the methods of the object named backendApi are read.
    for (const auto& m : test::ts_backend_methods(api, "backendApi")) {
        const CommandRow* row = find_command(m.call.command);
        // An unknown command is reported as "name: no command x" and its arguments are not
        // checked, since there are no forms to hold them against.
        if (!row) {
            out.push_back(m.name + ": no command " + m.call.command);
            continue;
        }
        // The problems of each method are appended in the order the methods are found.
        for (auto& p : check.method(m, *row)) out.push_back(std::move(p));
    }
    return out;
}

// The real page must show no problems. Each mutation of the page below must then be caught, which
// shows the check is not blind to that fault.
TEST(PageAgreement, BackendApiSendsEachArgumentInTheFormItsCommandReads) {
    const std::string api = read_source("web/src/api/backendApi.ts");
    const std::string types = read_source("web/src/api/types.ts");
    // The same floor as the key test, so a reader that finds no methods cannot pass with an empty
    // problem list.
    ASSERT_GE(test::ts_backend_methods(api, "backendApi").size(), 46u);
    // Compared with an empty vector so a failure prints every problem found.
    EXPECT_EQ(argument_problems(api, types), std::vector<std::string>{});

    // What the check is for: each of these faults of the page is found.
    auto mutated = [&](std::string_view from, std::string_view to) {
        std::string text = api;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return argument_problems(text, types);
    };
    // Each case holds the text to find, its replacement, and the start of the problem the mutated
    // page must give.
    const std::vector<std::tuple<std::string_view, std::string_view, std::string>> faults = {
        // Two names swapped.
        {"old_id: oldId, new_id: newId", "old_id: newId, new_id: oldId", "renameInstance old_id: sends the parameter newId"},
        // A list sent as one text.
        {"importLocalFiles: (root: string, id: string, kind: string, paths: string[])",
         "importLocalFiles: (root: string, id: string, kind: string, paths: string)", "importLocalFiles paths: sends text"},
        // Null where the backend needs a value.
        {"deleteInstance: (root: string, id: string)", "deleteInstance: (root: string, id: string | null)",
         "deleteInstance id: may be null"},
        // A number where text is read.
        {"marketDetail: (platform: string, id: string)", "marketDetail: (platform: string, id: number)",
         "marketDetail id: sends a number"},
        // The download source, read from its text, sent as a flag.
        {"manifest: (source: string)", "manifest: (source: boolean)", "manifest source: sends a boolean"},
        // A request member the backend does not read.
        {"req: { action: 'get_wallpaper', root }", "req: { action: 'get_wallpaper', root, folder: root }",
         "getWallpaper req: sends folder"},
        // A command that is not there.
        {"'pick_folder'", "'pick_dir'", "pickFolder: no command pick_dir"},
    };
    for (const auto& [from, to, found] : faults) {
        const auto problems = mutated(from, to);
        // At least one problem must begin with the expected text; other problems that the same
        // mutation causes are allowed.
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.starts_with(found); }))
            << found << "\n" << testing::PrintToString(problems);
    }
}

// Each record the page declares has exactly the field names of its backend record.
TEST(PageAgreement, RecordsHaveTheBackendsFields) {
    const std::string types = read_source("web/src/api/types.ts");
    const std::string api = read_source("web/src/api/backendApi.ts");
    // Maps each TypeScript name to the source that declares it and the backend's keys. The skin
    // records are looked up in backendApi.ts, the others in types.ts.
    const std::vector<std::pair<std::string, std::pair<const std::string*, std::vector<std::string_view>>>> records = {
        {"Account", {&types, record_keys<auth::Account>()}},
        {"LaunchOpts", {&types, record_keys<launch::LaunchOpts>()}},
        {"JavaInfo", {&types, record_keys<launch::JavaInfo>()}},
        {"Instance", {&types, record_keys<install::Instance>()}},
        {"VersionManifest", {&types, record_keys<install::VersionManifest>()}},
        {"ModUpdateInfo", {&types, record_keys<content::ModUpdateInfo>()}},
        {"FileEntry", {&types, record_keys<content::FileEntry>()}},
        {"ScreenshotItem", {&types, record_keys<content::ScreenshotItem>()}},
        {"CrashReport", {&types, record_keys<content::CrashReport>()}},
        {"RepairResult", {&types, record_keys<catalog::RepairResult>()}},
        {"MarketSearchReq", {&types, record_keys<catalog::MarketSearchReq>()}},
        {"MarketItem", {&types, record_keys<catalog::MarketItem>()}},
        {"MarketSearchRes", {&types, record_keys<catalog::MarketSearchRes>()}},
        {"MarketDetail", {&types, record_keys<market::MarketDetail>()}},
        {"LanRoom", {&types, record_keys<server::LanRoom>()}},
        {"ReleaseLogEntry", {&types, record_keys<updater::ReleaseLogEntry>()}},
        {"UpdaterInfo", {&types, record_keys<updater::UpdaterInfo>()}},
        {"UpdateProgress", {&types, record_keys<updater::UpdateProgress>()}},
        {"YggProfile", {&types, record_keys<auth::YggProfile>()}},
        {"MsSignInAddress", {&types, record_keys<auth::MsSignInAddress>()}},
        {"SkinFile", {&api, record_keys<auth::SkinFile>()}},
        {"MojangSkin", {&api, record_keys<auth::MojangSkin>()}},
        {"SkinChange", {&api, record_keys<auth::SkinChange>()}},
    };
    for (const auto& [name, source_and_keys] : records) {
        const auto& [source, keys] = source_and_keys;
        // Only names are compared, as sets, so order and optional markers do not count.
        EXPECT_EQ(as_set(test::ts_interface_members(*source, name)), as_set(keys)) << name;
    }
}

// Keeps only the member names of a shape, dropping their types and optional flags.
std::set<std::string> names_of(const test::TsShape& shape) {
    std::set<std::string> out;
    for (const auto& member : shape) out.insert(member.name);
    return out;
}

// Each command whose row has result shapes must be typed on the page with an alternative for each
// shape.
TEST(PageAgreement, CommandsThatAnswerARecordAreTypedWithItsFields) {
    const std::string api = read_source("web/src/api/backendApi.ts");
    // The types file is joined with the API so a result type can refer to declarations in either.
    const std::string page = read_source("web/src/api/types.ts") + api;
    std::set<std::string> checked;
    for (const auto& call : test::ts_backend_calls(api)) {
        const CommandRow* row = find_command(call.command);
        ASSERT_NE(row, nullptr) << call.command;
        // A row with no result shapes answers no record and is not checked here.
        if (!row->result_shapes) continue;
        SCOPED_TRACE(call.command + " answers " + call.result_type);
        // One record, or one of several: the page's type has an alternative with the fields of each.
        std::set<std::set<std::string>> theirs, ours;
        for (const auto& shape : test::ts_type_shapes(page, call.result_type)) theirs.insert(names_of(shape));
        for (const auto& keys : row->result_shapes()) ours.insert(as_set(keys));
        EXPECT_EQ(theirs, ours);
        checked.insert(call.command);
    }
    // These commands must have been reached, so a reader that found none, or rows that lost their
    // shapes, cannot let the loop pass with nothing checked.
    for (const char* command : {"list_instances", "detect_java", "launch_game", "refresh_account", "list_files",
                                "list_screenshots", "analyze_crash", "market_search", "market_detail", "ms_login",
                                "ygg_login", "inspect_drop"})
        EXPECT_TRUE(checked.contains(command)) << command;
}

// The result keys of each action row that answers a record: command -> action -> keys.
std::map<std::string, std::map<std::string, std::vector<std::string_view>>> action_results() {
    std::map<std::string, std::map<std::string, std::vector<std::string_view>>> out;
    each_action_row([&](const std::string& command, const auto& row) {
        // Only rows with result keys are kept, so commands whose actions answer no record do not
        // appear.
        if (row.result_keys) out[command][std::string(row.name)] = row.result_keys();
    });
    return out;
}

// Each action that answers a record is typed with a single shape whose required members it writes
// and whose members cover all it writes.
TEST(PageAgreement, ActionsThatAnswerARecordAreTypedWithItsFields) {
    const std::string api = read_source("web/src/api/backendApi.ts");
    const std::string page = read_source("web/src/api/types.ts") + api;
    const auto results = action_results();
    // A type that several actions share (each answers some of its members) has no member that
    // none of them writes.
    std::map<std::string, std::pair<test::TsShape, std::set<std::string>>> shared;
    std::set<std::string> checked;
    for (const auto& call : test::ts_backend_calls(api)) {
        auto command = results.find(call.command);
        if (command == results.end()) continue;
        const test::TsEntry* action = call.args.find("req")->object->find("action");
        auto keys = command->second.find(*action->text);
        // An action with no result keys answers no record and is skipped.
        if (keys == command->second.end()) continue;
        SCOPED_TRACE(call.command + " " + *action->text + " answers " + call.result_type);
        const auto shapes = test::ts_type_shapes(page, call.result_type);
        // An action's answer must be one record, not a union.
        ASSERT_EQ(shapes.size(), 1u);
        // Every member written is typed, and every member the page counts on is written.
        const std::set<std::string> written = as_set(keys->second);
        for (const auto& member : shapes[0]) {
            // Optional members may go unwritten by this action; required ones must be written.
            if (!member.optional) {
                EXPECT_TRUE(written.contains(member.name)) << "no " << member.name;
            }
        }
        // Each written key must appear in the page's type.
        for (const auto& key : written) EXPECT_TRUE(names_of(shapes[0]).contains(key)) << "untyped " << key;
        auto& [shape, seen] = shared[call.result_type];
        shape = shapes[0];
        // With two actions sharing {a; b?}, where one writes a and the other writes a and b, the
        // collected keys are {a, b}. These are checked against the type's names after the loop.
        seen.insert(written.begin(), written.end());
        checked.insert(call.command + " " + *action->text);
    }
    // A member of a shared type that no action writes fails here, even though each action alone
    // passed.
    for (const auto& [type, shape_and_seen] : shared)
        EXPECT_EQ(names_of(shape_and_seen.first), shape_and_seen.second) << type;
    // Each listed command and action must have been checked, so a result type that is never
    // reached cannot go unnoticed.
    for (const char* action : {"skin_ctl load_file", "skin_ctl fetch_mojang", "skin_ctl apply", "skin_ctl reset",
                               "box_extra check_updates", "box_extra apply_updates", "box_extra repair_mods",
                               "box_extra set_wallpaper", "box_extra get_wallpaper", "box_extra clear_wallpaper",
                               "lan_ctl list", "lan_ctl start_broadcast", "lan_ctl stop_broadcast",
                               "updater_ctl info", "updater_ctl check", "updater_ctl install"})
        EXPECT_TRUE(checked.contains(action)) << action;
}

TEST(PageAgreement, TaskIdsAreTheBackendsTable) {
    // Reads the `TaskIds` constant object from the page's task file.
    const auto ids = test::ts_const_object(read_source("web/src/api/tasks.ts"), "TaskIds");
    std::vector<std::string> page, backend;
    for (const auto& entry : ids.entries) {
        // Each id must be written out as a string literal to be compared.
        ASSERT_TRUE(entry.text) << entry.key << " is not a string literal";
        page.push_back(*entry.text);
    }
    for (const auto& task : kTasks) backend.emplace_back(task.id);
    // Compared as vectors, so the page must list the ids in the same order as `kTasks`, not just
    // the same ones.
    EXPECT_EQ(page, backend);
}

// Runs the source readers on small samples whose answers are known, so the checks above rest on a
// reader that is shown to work.
TEST(PageAgreement, TheReaderFindsWhatItChecks) {
    // A reader that silently saw nothing would make the checks above pass vacuously.
    const std::string src = R"(
        // callBackend mentioned in a comment
        x: () => callBackend<{ a: string | null }>('cmd', { root, old_id: oldId, req: { action: 'go', n: f(1, [2]) },
            items: items.map(([p, k]) => [p, k]), t: `a${b}` }),
    )";
    const auto calls = test::ts_backend_calls(src);
    // The mention of callBackend in a comment is not counted as a call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "cmd");
    // Commas inside nested calls, arrays, the arrow function and the template do not split the
    // keys.
    EXPECT_EQ(calls[0].args.keys(), (std::vector<std::string>{"root", "old_id", "req", "items", "t"}));
    const auto* req = calls[0].args.find("req");
    ASSERT_TRUE(req && req->object);
    EXPECT_EQ(req->object->find("action")->text, "go");
    // `n`'s value is a call, so it has no literal text.
    EXPECT_FALSE(req->object->find("n")->text);
    // A spread hides the keys, so the reader throws instead of guessing.
    EXPECT_THROW(test::ts_backend_calls("callBackend('c', { ...rest })"), std::runtime_error);
    EXPECT_EQ(calls[0].args.find("root")->name, "root");
    EXPECT_EQ(calls[0].args.find("old_id")->name, "oldId");
    // A shorthand key or a renamed parameter has a name; an expression's name is "".
    EXPECT_EQ(calls[0].args.find("items")->name, "");
    const auto methods = test::ts_backend_methods(R"(
export const api = {
  /** A comment. */
  a: (root: string, oldId: string | null = null, b?: [string, string][]) =>
    callBackend<null>('x', { root, old_id: oldId, b }),
  c: () => callBackend<{ d: string }>('y', {}),
};)", "api");
    // The doc comment is skipped, and both methods are found in order.
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].name, "a");
    ASSERT_EQ(methods[0].params.size(), 3u);
    EXPECT_EQ(methods[0].params[1].type, "string | null");
    // A parameter with a default is not marked optional, so a null in its type still counts
    // through the union.
    EXPECT_FALSE(methods[0].params[1].optional);
    EXPECT_EQ(methods[0].params[2].type, "[string, string][]");
    // A `?` marks the parameter optional, and its tuple-list type is kept whole.
    EXPECT_TRUE(methods[0].params[2].optional);
    EXPECT_FALSE(methods[0].params[0].optional);
    EXPECT_EQ(methods[0].call.command, "x");
    EXPECT_EQ(methods[1].call.command, "y");
    // A method that does not call callBackend makes the reader throw.
    EXPECT_THROW(test::ts_backend_methods("export const api = { a: () => f() };", "api"), std::runtime_error);
    // Optional members are listed too, and a nested object type adds no names of its own.
    EXPECT_EQ(test::ts_interface_members("export interface A { a: string; b?: { c: number } | null; d: X[] }", "A"),
              (std::vector<std::string>{"a", "b", "d"}));
    const std::string types = R"(
export interface A { a: string; b?: { c: number } | null; d: X[] }
export type U =
  | { k: 'x'; a: A }
  | { k: 'y'; n?: number };
)";
    // The union expands to U's two alternatives, then A's members through the list A[], then the
    // inline object, in that order.
    const auto shapes = test::ts_type_shapes(types, "U | A[] | { z: string }");
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(names_of(shapes[0]), (std::set<std::string>{"k", "a"}));
    EXPECT_EQ(names_of(shapes[1]), (std::set<std::string>{"k", "n"}));
    EXPECT_TRUE(shapes[1][1].optional);
    EXPECT_FALSE(shapes[1][0].optional);
    EXPECT_EQ(names_of(shapes[2]), (std::set<std::string>{"a", "b", "d"}));
    EXPECT_EQ(names_of(shapes[3]), (std::set<std::string>{"z"}));
    // A union with no record in it cannot be given shapes, so the reader throws.
    EXPECT_THROW(test::ts_type_shapes(types, "string | null"), std::runtime_error);
}

}  // namespace
}  // namespace quarn::lib
