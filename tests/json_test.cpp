/*
 * Pins pretty and compact JSON text; keys keep insertion order, so "b" stays ahead of "a" in both.
 */
#include <gtest/gtest.h>

#include "json.h"

namespace app_lib::json {

TEST(JsonOutput, PrettyUsesTwoSpacesAndNoTrailingNewline) {
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::array({true});
    EXPECT_EQ(to_pretty(v), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
    EXPECT_EQ(to_compact(v), R"({"b":1,"a":[true]})");
}

}  // namespace app_lib::json
