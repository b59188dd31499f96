// The page's types are generated from frontend/src/commands/contract.json (scripts/contract-types.mjs),
// so its type check holds the page's calls to that file; this test holds the program to the same
// file: every command's argument keys and types as the table binds them and its answer's type, the
// keys and types of every record, the variants, the answer codes and the events with their
// payloads. A change made on one side only fails here or in the page's type check.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/events.h"
#include "base/files.h"
#include "base/json.h"
#include "commands/answers.h"
#include "commands/dispatch.h"
#include "store/records.h"
#include "store/state.h"

namespace app_lib {
namespace {

using json::Json;

Json names_of(const auto& names) {
    Json out = Json::array();
    for (const auto& name : names) out.push_back(std::string(name));
    return out;
}

Json key_types_of(const auto& keys) {
    Json out = Json::object();
    for (const auto& [key, type] : keys) out[std::string(key)] = type;
    return out;
}

// The program's side of everything the contract describes, in the contract's order: commands,
// records and events by name, a record's keys in its table's order.
Json program_description() {
    const auto table = commands::dispatch::build_table();
    Json commands = Json::object();
    for (const auto& name : table.names()) {
        const auto* signature = table.signature(name);
        commands[name] = Json{{"args", key_types_of(signature->args)}, {"answer", signature->answer}};
    }
    std::map<std::string, Json> by_name;
    for (const auto& record : store::state::record_keys())
        by_name[std::string(record.name)] = key_types_of(record.keys);
    for (const auto& [name, keys] : table.records()) by_name[name] = key_types_of(keys);
    Json records = Json::object();
    for (auto& [name, keys] : by_name) records[name] = std::move(keys);
    Json events = Json::object();
    for (const auto& event : events::all_events) events[std::string(event.name)] = std::string(event.payload);
    Json out = Json::object();
    out["commands"] = std::move(commands);
    out["records"] = std::move(records);
    out["variants"] = Json{{"AuthStatus", names_of(store::state::auth_status_names())},
                           {"HotkeyStatus", names_of(store::state::hotkey_status_names())}};
    out["codes"] = names_of(commands::answers::all);
    out["events"] = std::move(events);
    return out;
}

TEST(PageContract, TheContractIsTheProgramsInterface) {
    auto text = paths::read_utf8_file(BRANSEL_PAGE_CONTRACT);
    ASSERT_TRUE(text) << text.error();
    auto described = json::parse(*text);
    ASSERT_TRUE(described) << described.error();
    // The order in which the page writes settings back is the page's own (its test holds it to the
    // Settings keys).
    described->erase("settingsWriteOrder");
    EXPECT_EQ(json::to_pretty(*described), json::to_pretty(program_description()))
        << "frontend/src/commands/contract.json describes the program as the page sees it: when a command, its "
           "arguments or answer, a record, a code or an event changes here, change it there, then run "
           "`npm run contract` in frontend/ and let the page's type check show what else must change.";
}

}  // namespace
}  // namespace app_lib
