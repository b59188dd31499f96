#include <gtest/gtest.h>

#include "dictation/snippets.h"

namespace app_lib::dictation::snippets {
namespace {

using store::state::SnippetEntry;

struct Case {
    std::vector<SnippetEntry> snippets;
    const char* input;
    const char* expected;
};

TEST(SnippetsApply, ExpandsTriggersLongestFirst) {
    const std::vector<Case> cases = {
        {{}, "my email please", "my email please"},
        {{{"my email", "me@home.test"}, {"my email address", "me@work.test"}},
         "my email address please",
         "me@work.test please"},
        {{{"my email", "me@home.test"}, {"my email address", "me@work.test"}},
         "My Email please",
         "me@home.test please"},
        // Equal byte lengths keep list order: the first expansion feeds the second trigger.
        {{{"aa", "bb"}, {"bb", "cc"}}, "aa", "cc"},
        {{{"bb", "cc"}, {"aa", "bb"}}, "aa", "bb"},
        // Sorted by the stored trigger, so "s-i-g!" (6 bytes) runs before "sig" (3 bytes).
        {{{"sig", "A"}, {"s-i-g!", "B"}}, "sig", "B"},
        {{{"sign-off!", "Best, Ann"}}, "signoff and sign-off", "Best, Ann and sign-off"},
        {{{"!!!", "boom"}}, "!!! boom", "!!! boom"},
        {{{"", "nothing"}}, "text", "text"},
        {{{"price", "$0 costs $$1"}}, "the price", "the $0 costs $$1"},
        {{{"addr", "line 1\nline 2"}}, "my addr", "my line 1\nline 2"},
        {{{"café olé", "coffee"}}, "un CAFÉ OLÉ", "un coffee"},
        {{{"sign", "X"}}, "design signs sign", "design signs X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_snippets(c.input, c.snippets), c.expected) << "input: " << c.input;
    }
}

TEST(SnippetsTrigger, KeepsLettersDigitsAndWhiteSpace) {
    EXPECT_EQ(normalize_trigger("sign-off!"), "signoff");
    EXPECT_EQ(normalize_trigger("!!!"), "");
    EXPECT_EQ(normalize_trigger("José's  café #2"), "Josés  café 2");
    EXPECT_EQ(normalize_trigger("½ Ⅻ ٣"), "½ Ⅻ ٣");
}

}  // namespace
}  // namespace app_lib::dictation::snippets
