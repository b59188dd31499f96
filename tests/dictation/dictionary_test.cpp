#include <gtest/gtest.h>

#include "dictation/dictionary.h"

namespace app_lib::dictionary {
namespace {

using state::DictionaryEntry;

struct Case {
    std::vector<DictionaryEntry> entries;
    const char* input;
    const char* expected;
};

TEST(DictionaryApply, ReplacesWholeWordsCaseInsensitively) {
    const std::vector<Case> cases = {
        {{{"gonna", "going to"}}, "I'm Gonna go", "I'm going to go"},
        {{{"cat", "dog"}}, "category cat CAT", "category dog dog"},
        {{{"", "x"}}, "nothing changes", "nothing changes"},
        {{}, "nothing changes", "nothing changes"},
        {{{"1.5", "one and a half"}}, "1.5 and 1x5", "one and a half and 1x5"},
        {{{"x+", "plus"}}, "x+ y", "x+ y"},
        {{{"x+", "plus"}}, "x+y", "plusy"},
        {{{"(a|b)", "c"}}, "a b (a|b)", "a b (a|b)"},
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"b", "c"}, {"a", "b"}}, "a", "b"},
        {{{"new york", "New York"}}, "in NEW YORK today", "in New York today"},
        {{{"café", "coffee"}}, "CAFÉ au lait", "coffee au lait"},
        {{{"ana", "Anna"}}, "ana, mañana, banana", "Anna, mañana, banana"},
        {{{"josé", "José"}}, "josé's", "José's"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_dictionary(c.input, c.entries), c.expected) << "input: " << c.input;
    }
}

TEST(DictionaryApply, ReadsTheReplacementAsATemplate) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"$0!", "um! yes"},
        {"$1 off", " off yes"},
        {"$$5", "$5 yes"},
        {"${0}s", "ums yes"},
        {"$0s", " yes"},
        {"${name}", " yes"},
        {"cost$", "cost$ yes"},
        {"$-$", "$-$ yes"},
        {"${0", "${0 yes"},
        {"$00", "um yes"},
    };
    for (const auto& [to, expected] : cases) {
        EXPECT_EQ(apply_dictionary("um yes", {{"um", to}}), expected) << "to: " << to;
    }
}

}  // namespace
}  // namespace app_lib::dictionary
