/*
 * Pins down how the regex wrapper compiles, matches and replaces text, and how its cache behaves.
 * Patterns are compiled through a call that reports errors, a call for fixed patterns, or the
 * cache, which returns null for a bad pattern. The replacement tests then compare whole output
 * strings, so both matched and copied parts are checked.
 */
#include <gtest/gtest.h>

#include "base/pattern.h"

namespace app_lib::pattern {
namespace {

TEST(PatternRegex, ReportsPatternsThatDoNotCompile) {
    // The pattern is nine bytes long, so offset 9 is its end, where the closing parenthesis was
    // still expected.
    const Result<Regex> regex = Regex::compile("(unclosed");
    ASSERT_FALSE(regex);
    EXPECT_NE(regex.error().find("offset 9"), std::string::npos) << regex.error();
    EXPECT_EQ(cached("(unclosed"), nullptr);
    EXPECT_EQ(cached("\xff"), nullptr);
}

TEST(PatternRegex, SkipsEmptyMatchesRightAfterTheLastMatch) {
    const Regex regex = Regex::compile_fixed("a*");
    // The a is replaced, the empty match right after it is skipped, b is copied, and the empty
    // match at the end gives the last X.
    EXPECT_EQ(regex.replace_literal("ab", "X"), "XbX");
    EXPECT_EQ(regex.replace_literal("", "X"), "X");
    EXPECT_EQ(regex.replace_literal("bab", "X"), "XbXbX");
    // After an empty match the search moves on by a whole character, so no X lands between the two
    // bytes of é.
    EXPECT_EQ(regex.replace_literal("é", "X"), "XéX");
}

TEST(PatternRegex, ReplacesOnlyUpToTheLimit) {
    const Regex regex = Regex::compile_fixed("o");
    EXPECT_EQ(regex.replace_literal("foo boo", "0", 1), "f0o boo");
    EXPECT_EQ(regex.replace_literal("foo boo", "0"), "f00 b00");
}

TEST(PatternRegex, UnicodeWordsSpacesAndCase) {
    EXPECT_EQ(Regex::compile_fixed(R"(\w+)").replace_literal("naïve café", "w"), "w w");
    EXPECT_EQ(Regex::compile_fixed(R"(\s)").replace_literal("a\u00a0b\u3000c", "_"), "a_b_c");
    EXPECT_EQ(Regex::compile_fixed(R"((?i)straSSe|Σ)").replace_literal("σ STRASSE", "x"), "x x");
    EXPECT_EQ(Regex::compile_fixed(".").replace_literal("a\nb", "x"), "x\nx");
    // The dollar sign matches at the very end only, not before a final newline, so nothing is
    // replaced.
    EXPECT_EQ(Regex::compile_fixed("a$").replace_literal("a\n", "x"), "a\n");
}

TEST(PatternRegex, NamedGroupsInTemplates) {
    const Regex regex = Regex::compile_fixed(R"((?<word>\w+)-(\d))");
    // $2 gives 1 and ${word} gives ab. Without braces the name runs on to word_, which is no group
    // and yields nothing; $$ gives one dollar sign.
    EXPECT_EQ(regex.replace_template("ab-1", "$2${word}$word_$$"), "1ab$");
}

TEST(PatternRegex, InvalidUtf8NeverMatchesAndIsKept) {
    const Regex regex = Regex::compile_fixed(R"([^x])");
    EXPECT_EQ(regex.replace_literal("a\xff\xc3"
                                    "b",
                                    "-"),
              "-\xff\xc3-");
}

TEST(PatternCache, SharesOneCompiledPatternPerText) {
    // The dot must be taken literally, so onextwo stays as it is.
    const auto first = cached(whole_phrase_pattern("one.two"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, cached(whole_phrase_pattern("one.two")));
    EXPECT_EQ(first->replace_literal("one.two onextwo", "x"), "x onextwo");
}

}  // namespace
}  // namespace app_lib::pattern
