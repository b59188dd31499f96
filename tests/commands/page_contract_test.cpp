// The page's client and types are held to frontend/src/commands/contract.json by the front end's own
// test (contract.test.ts); this one holds the program to the same file, so a command or a record key
// renamed on one side only fails one of the two.
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/json.h"
#include "commands/dispatch.h"
#include "store/records.h"

namespace app_lib {
namespace {

using json::Json;

Json names_of(const auto& names) {
    Json out = Json::array();
    for (const auto& name : names) out.push_back(std::string(name));
    return out;
}

// The commands of the dispatch table, the keys of every record, the texts of the variants.
Json program_description() {
    Json records = Json::object();
    for (const auto& record : store::state::record_keys()) records[std::string(record.name)] = names_of(record.keys);
    Json out = Json::object();
    out["commands"] = names_of(commands::dispatch::build_table().names());
    out["records"] = std::move(records);
    out["variants"] = Json::object({{"AuthStatus", names_of(store::state::auth_status_names())}});
    return out;
}

TEST(PageContract, TheFrontEndsDescriptionIsTheProgramsCommandsAndRecords) {
    auto text = paths::read_utf8_file(BRANSEL_PAGE_CONTRACT);
    ASSERT_TRUE(text) << text.error();
    auto described = json::parse(*text);
    ASSERT_TRUE(described) << described.error();
    EXPECT_EQ(json::to_pretty(*described), json::to_pretty(program_description()))
        << "frontend/src/commands/contract.json describes the program as the page sees it: when a command or a "
           "record key changes here, change it there (then scripts/format --fix) and in the page's client and types.";
}

}  // namespace
}  // namespace app_lib
