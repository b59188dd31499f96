/*
 * Checks how the user's dictionary entries are applied to a transcript: whole words, any case, one
 * entry after another, with the replacement read as a template. Each row pairs entries and input
 * with the full expected text. One test also sends combining marks through the snippets and the
 * filler removal, because all three must agree on where a word ends.
 */
#include <gtest/gtest.h>

#include "dictation/cleanup.h"
#include "dictation/dictionary.h"
#include "dictation/snippets.h"

namespace app_lib::dictation::dictionary {
namespace {

using store::state::DictionaryEntry;

struct Case {
    std::vector<DictionaryEntry> entries;
    const char* input;
    const char* expected;
};

TEST(DictionaryApply, ReplacesWholeWordsCaseInsensitively) {
    // Entries run in list order on the result so far: a to b and then b to c turns "a" into "c",
    // while the reverse order stops at "b". The searched text is literal, so the dot in "1.5" does
    // not match "1x5". An entry ending in a symbol needs a word character right after it, which is
    // why "x+" matches in "x+y" but not in "x+ y".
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

// Word characters are Unicode's: marks belong to the word they follow, numbers other than decimal digits
// do not. Dictionary, snippets and cleanup rules agree.
TEST(WordRules, WordCharactersAndBoundariesAreUnicodes) {
    // A combining accent belongs to its word, so "cafe" must not match inside the accented form.
    // The superscript in "x²" and the fraction in "½cup" are not word characters, so the words
    // beside them match.
    const std::vector<Case> dictionary_cases = {
        {{{"cafe\u0301", "coffee"}}, "un cafe\u0301 noir", "un coffee noir"},
        {{{"cafe", "tea"}}, "un cafe\u0301 noir", "un cafe\u0301 noir"},
        {{{"नमस्ते", "hello"}}, "नमस्ते दोस्त", "hello दोस्त"},
        {{{"दोस्त", "friend"}}, "नमस्ते दोस्त", "नमस्ते friend"},
        {{{"x", "y"}}, "x²", "y²"},
        {{{"cup", "mug"}}, "½cup and ½ cup", "½mug and ½ mug"},
    };
    for (const Case& c : dictionary_cases) {
        EXPECT_EQ(apply_dictionary(c.input, c.entries), c.expected) << "input: " << c.input;
    }
    const std::vector<store::state::SnippetEntry> snippets = {{"नमस्ते", "Hello"}, {"cafe\u0301", "coffee"}};
    EXPECT_EQ(dictation::snippets::apply_snippets("नमस्ते दोस्त, cafe\u0301?", snippets), "Hello दोस्त, coffee?");
    EXPECT_EQ(dictation::cleanup::remove_fillers("um\u0301 yes um"), "um\u0301 yes");
}

TEST(DictionaryApply, ReadsTheReplacementAsATemplate) {
    // $0 is the whole match, $$ a plain dollar sign, and an unknown group or name gives nothing. A
    // name runs as far as it can: "$0s" asks for a group named "0s" and vanishes, while "${0}s"
    // gives "ums". A dollar sign that starts no valid reference stays as text.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"$0!", "um! yes"},  {"$1 off", " off yes"}, {"$$5", "$5 yes"},  {"${0}s", "ums yes"}, {"$0s", " yes"},
        {"${name}", " yes"}, {"cost$", "cost$ yes"}, {"$-$", "$-$ yes"}, {"${0", "${0 yes"},   {"$00", "um yes"},
    };
    for (const auto& [to, expected] : cases) {
        EXPECT_EQ(apply_dictionary("um yes", {{"um", to}}), expected) << "to: " << to;
    }
}

}  // namespace
}  // namespace app_lib::dictation::dictionary
