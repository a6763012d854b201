// docs/commands.md is the command reference that people read: it lists every command of the
// table with its mode and its keys in decoding order, the actions of the multiplexed commands
// with the members each reads, and the records the results are made of. It is checked against
// the table and the action tables, and its records against the page's types (which the page
// agreement test checks against the backend's records). The members it gives each event are the
// ones the backend sends and the page's event types name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "auth/skin.hpp"
#include "content/commands.hpp"
#include "lib/dispatch.hpp"
#include "server/commands.hpp"
#include "support/recording_app.hpp"
#include "support/source_file.hpp"
#include "support/ts_source.hpp"
#include "updater/commands.hpp"
#include "updater/install.hpp"
#include "util/events.hpp"

namespace quarn::lib {
namespace {

using test::read_source;

// The names in backticks of a list such as "`root`, `id`" ("none" and "no members": empty).
std::vector<std::string> ticked(const std::string& list) {
    std::vector<std::string> out;
    static const std::regex name("`(\\w+)`");
    for (std::sregex_iterator i(list.begin(), list.end(), name), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
}

struct DocCommand {
    std::string name, mode;
    std::vector<std::string> keys;
    std::map<std::string, std::set<std::string>> actions;
};

// The commands as the reference lists them: "## `name`" then "- mode: …", "- arguments: …" and,
// for a multiplexed command, "- actions:" with one "  - `action`: `member`, … → result" each.
std::vector<DocCommand> doc_commands(const std::string& doc) {
    std::vector<DocCommand> out;
    std::istringstream in(doc);
    static const std::regex heading("^## `(\\w+)`$");
    static const std::regex action("^  - `(\\w+)`: (.*) → .*$");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, heading)) {
            out.push_back({m[1], {}, {}, {}});
        } else if (out.empty()) {
            continue;
        } else if (line.starts_with("- mode: ")) {
            out.back().mode = line.substr(8);
        } else if (line.starts_with("- arguments: ")) {
            // A note after the list, such as "(a `LaunchOpts`)", is not a key.
            out.back().keys = ticked(line.substr(13, line.find(" (") - 13));
        } else if (std::regex_match(line, m, action)) {
            const auto members = ticked(m[2]);
            out.back().actions[m[1]] = {members.begin(), members.end()};
        }
    }
    return out;
}

TEST(CommandReference, ListsEveryCommandWithItsModeAndKeysInOrder) {
    const auto doc = doc_commands(read_source("docs/commands.md"));
    const auto table = command_table();
    ASSERT_EQ(doc.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const CommandRow& row = table[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(doc[i].name, row.name) << "the reference lists the commands in the table's order";
        EXPECT_EQ(doc[i].mode, row.mode == Mode::Sync ? "synchronous" : "asynchronous");
        EXPECT_EQ(doc[i].keys, std::vector<std::string>(row.key_list().begin(), row.key_list().end()));
    }
}

TEST(CommandReference, ListsEveryActionWithTheMembersItReads) {
    std::map<std::string, DocCommand> doc;
    for (auto& c : doc_commands(read_source("docs/commands.md"))) doc[c.name] = std::move(c);
    std::map<std::string, std::map<std::string, std::set<std::string>>> tables;
    auto add = [&](const std::string& command, const auto& table) {
        for (const auto& row : table.rows()) {
            const auto keys = row.keys();
            tables[command][std::string(row.name)] = {keys.begin(), keys.end()};
        }
    };
    add("skin_ctl", auth::skin_actions());
    add("box_extra", content::box_actions());
    add("lan_ctl", server::lan_actions());
    add("updater_ctl", updater::updater_actions());
    // A command's actions read one request record; each action lists the members it uses.
    for (const auto& [command, actions] : tables) {
        ASSERT_TRUE(doc.contains(command)) << command;
        std::set<std::string> documented, listed;
        for (const auto& [name, members] : doc[command].actions) {
            documented.insert(name);
            if (!actions.contains(name)) continue;
            for (const auto& member : members)
                EXPECT_TRUE(actions.at(name).contains(member)) << command << " " << name << " reads no " << member;
        }
        for (const auto& [name, keys] : actions) listed.insert(name);
        EXPECT_EQ(documented, listed) << command;
    }
    for (const auto& [name, c] : doc)
        if (!tables.contains(name)) {
            EXPECT_TRUE(c.actions.empty()) << name << " has no action table";
        }
}

// The declaration of `name` in TypeScript source: its first line and the lines that continue
// it (indented, or a union's "|" lines), with an interface's closing brace.
std::string ts_declaration(const std::string& source, const std::string& name) {
    std::size_t at = std::string::npos;
    for (const char* kind : {"export interface ", "export type "})
        if (at == std::string::npos) at = source.find(std::string("\n") + kind + name + " ");
    if (at == std::string::npos) return {};
    std::istringstream in(source.substr(at + 1));
    std::string out, line;
    std::getline(in, out);
    while (std::getline(in, line)) {
        if (line == "}") return out + "\n}";
        if (line.empty() || (line[0] != ' ' && line[0] != '|')) break;
        out += "\n" + line;
    }
    return out;
}

TEST(CommandReference, ItsRecordsAreThePagesDeclarations) {
    const std::string doc = read_source("docs/commands.md");
    const std::string page = read_source("web/src/api/types.ts") + read_source("web/src/api/backendApi.ts");
    static const std::regex declared("\\nexport (?:interface|type) (\\w+) ");
    std::set<std::string> seen;
    for (std::sregex_iterator i(doc.begin(), doc.end(), declared), end; i != end; ++i) {
        const std::string name = (*i)[1];
        seen.insert(name);
        const std::string theirs = ts_declaration(page, name);
        EXPECT_FALSE(theirs.empty()) << name << " is not declared by the page";
        EXPECT_EQ(ts_declaration(doc, name), theirs) << name;
    }
    // The records that results and arguments name have their shapes written out.
    for (const char* name : {"Account", "Instance", "LaunchOpts", "LanState", "UpdateCheckResult", "YggLoginResult"})
        EXPECT_TRUE(seen.contains(name)) << name;
}

// The members the reference gives an event: `"NAME" carries `{"a", "b"}``, line breaks read as
// spaces.
std::vector<std::string> doc_event_members(std::string doc, const std::string& event) {
    std::replace(doc.begin(), doc.end(), '\n', ' ');
    const std::regex carries("\"" + event + "\" carries `\\{([^}]*)\\}`");
    std::smatch m;
    if (!std::regex_search(doc, m, carries)) return {};
    std::vector<std::string> out;
    static const std::regex member("\"(\\w+)\"");
    const std::string list = m[1];
    for (std::sregex_iterator i(list.begin(), list.end(), member), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
}

std::vector<std::string> keys_of(const json& payload) {
    std::vector<std::string> out;
    for (auto it = payload.begin(); it != payload.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(CommandReference, ItsEventsCarryWhatTheBackendSends) {
    const std::string doc = read_source("docs/commands.md");
    const std::string types = read_source("web/src/api/types.ts");
    test::RecordingApp app;
    emit_log(app, "info", "text");
    // Every member a "progress" event can carry: a task that counts bytes sends them all.
    emit_progress(app, ProgEvt{"libraries", "label", 1, 2, "j1", "A", 3, 4});
    const auto log = app.payloads("log"), progress = app.payloads("progress");
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(progress.size(), 1u);

    EXPECT_EQ(doc_event_members(doc, "log"), keys_of(log[0]));
    EXPECT_EQ(doc_event_members(doc, "progress"), keys_of(progress[0]));
    const auto update = record_keys<updater::UpdateProgress>();
    EXPECT_EQ(doc_event_members(doc, "update-progress"), std::vector<std::string>(update.begin(), update.end()));
    // The page reads the same members.
    const std::vector<std::pair<std::string, std::string>> page_types = {
        {"log", "LogEvt"}, {"progress", "ProgEvt"}, {"update-progress", "UpdateProgress"}};
    for (const auto& [event, page_type] : page_types) {
        const auto members = doc_event_members(doc, event);
        const auto theirs = test::ts_interface_members(types, page_type);
        EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), std::set<std::string>(theirs.begin(), theirs.end()))
            << event;
    }
}

}  // namespace
}  // namespace quarn::lib
