/*
 * Feeds transcripts to the text cleanup and compares whole results, first through clean_text and
 * then through the steps it combines: fillers, corrections, numbers, spoken patterns and capitals.
 * The tables record the rules by example, and many rows exist to show what must stay unchanged. A
 * step called by itself neither adds the closing period nor capitalizes for another step, so the
 * same phrase can look different in two tables. The last tests cover the shared regexes, broken
 * UTF-8 and very long input.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dictation/cleanup.h"

namespace app_lib::dictation::cleanup {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

// Takes a plain function pointer, so only functions with exactly this signature fit. The input is
// printed on failure because the rows have no names.
void expect_cases(const std::vector<Case>& cases, std::string (*apply)(std::string_view)) {
    for (const Case& c : cases) EXPECT_EQ(apply(c.input), c.expected) << "input: " << c.input;
}

// These two fix the flag so that clean_text fits the one-argument pointer of expect_cases.
std::string smart(std::string_view text) { return clean_text(text, true); }
std::string plain(std::string_view text) { return clean_text(text, false); }

// Smart formatting runs all the steps and ends the text with a period, unless it already ends in
// punctuation such as ")", ":" or a closing quote.
TEST(CleanupText, WithSmartFormatting) {
    expect_cases(
        {
            {"um so basically we need like the report by friday", "So basically we need the report by friday."},
            {"basically, we are done", "We are done."},
            {"yes uh huh okay", "Yes okay."},
            {"send it to john wait no send it to mary", "Send it to mary."},
            {"it costs ten dollars sorry twelve dollars", "Twelve dollars."},
            {"oh I am so sorry", ""},
            {"I was waiting for you", "I was waiting for you."},
            {"that's actually not bad", "That's actually not bad."},
            {"the answer is five period", "The answer is 5."},
            {"about twenty percent", "About 20%."},
            {"one hundred percent", "100%."},
            {"it is one hundred percent", "It is 100%."},
            {"write to john at example dot com", "Write to john@example.com."},
            {"hello period new paragraph world", "Hello. World."},
            {"hello new paragraph world", "Hello \n\n world."},
            {"a dash b", "A  \u2014 b."},
            {"and then dash", "And then  \u2014."},
            {"i think i'm right", "I think I'm right."},
            {"um uh", ""},
            {"see note close paren", "See note)"},
            {"the list colon", "The list:"},
            {"he said \"hi\"", "He said \"hi\""},
            {"is it done question mark yes", "Is it done? Yes."},
            {"step one is easy", "Step 1 is easy."},
            {"one more thing", "One more thing."},
            {"ninety Percent of it", "90% of it."},
            {"hello comma world exclamation point", "Hello, world!"},
            {"um café au lait", "Café au lait."},
            {"éclair please", "Éclair please."},
            {"mañana i will go", "Mañana I will go."},
            {"josé at example dot com", "José@example.com."},
        },
        smart);
}

// Fillers and corrections still go, and the text is trimmed and capitalized, but "five period"
// stays as spoken and no closing period is added. Only the first letter is raised.
TEST(CleanupText, WithoutSmartFormatting) {
    expect_cases(
        {
            {"um hello there", "Hello there"},
            {"the answer is five period", "The answer is five period"},
            {"i think so", "I think so"},
            {"um uh", ""},
            {"  hello  ", "Hello"},
            {"ß is a letter", "SS is a letter"},
            {"send it to john wait no send it to mary", "Send it to mary"},
        },
        plain);
    EXPECT_EQ(clean_text("", true), "");
    EXPECT_EQ(clean_text("   ", false), "");
}

// The context decides: "right?" goes only when more text follows, "like" before "the" but not
// before "cheese", and "so" only with a comma. Matching ignores case and needs whole words, so
// "umbrella" keeps its first two letters.
TEST(CleanupFillers, RemovesFillersOnlyInTheirContext) {
    expect_cases(
        {
            {"that is right? Then we go", "that is Then we go"},
            {"is that right?", "is that right?"},
            {"is that right? ", "is that right?"},
            {"ummm hmmm mm hmm mmhmm uhhh yes", "yes"},
            {"you know, it works", "it works"},
            {"you know it works", "it works"},
            {"do you know", "do you know"},
            {"LIKE THE report", "THE report"},
            {"I like cheese", "I like cheese"},
            {"I want Kind Of A break", "I want A break"},
            {"it is sort of The best", "it is The best"},
            {"a kind of magic", "a kind of magic"},
            {"so, what now", "what now"},
            {"so what now", "so what now"},
            {"actually, i mean, fine", "fine"},
            {"yes, um, no", "yes, no"},
            {"umbrella and uhm", "umbrella and uhm"},
        },
        remove_fillers);
}

// With several corrections the last one wins, as in "a scratch that b never mind c". The cut goes
// back only to the start of the line, so "line one" survives a "sorry" on the next line.
TEST(CleanupCorrections, KeepsTheTextAfterTheLastCorrection) {
    expect_cases(
        {
            {"go left wait no go right", "go right"},
            {"a scratch that b never mind c", "c"},
            {"first nevermind, second", "second"},
            {"meet at five oh wait at six", "at six"},
            {"call Bob I MEANT Rob", "Rob"},
            {"line one\nline two sorry three", "line one\nthree"},
            {"no correction here", "no correction here"},
            {"the waiter was sorryish", "the waiter was sorryish"},
        },
        strip_corrections);
}

// "page two of ten" changes only the two, because "of" is no prefix. Percentages have their own
// rule: "seventy percent" becomes 70%, yet "ten percent" stays in words. Spacing is kept, as the
// double space after "version" shows.
TEST(CleanupNumbers, ConvertsNumberWordsOnlyAfterPrefixes) {
    expect_cases(
        {
            {"page two of ten", "page 2 of ten"},
            {"number one and number two", "number 1 and number 2"},
            {"it was Ten and around seven", "it was 10 and around 7"},
            {"version  three", "version  3"},
            {"ten percent", "ten percent"},
            {"about sixty percent and seventy percent", "about 60% and 70%"},
            {"a hundred percent", "a 100%"},
        },
        format_spoken_numbers);
}

TEST(CleanupPatterns, PunctuationSpacingAndAddresses) {
    expect_cases(
        {
            {"yes period no", "yes. no"},
            {"a,b", "a, b"},
            {"wait , what", "wait, what"},
            {"open paren see below close paren", "( see below)"},
            {"new line", "\n"},
            {"mail me at work dot com", "mail me@work.com"},
            {"mail john at example dot company", "mail john at example dot company"},
            {"j at x dot io", "j@x.io"},
            {"josé at example dot com", "josé@example.com"},
            {"write to bob smith at mail dot org", "write to bob smith@mail.org"},
        },
        format_spoken_patterns);
}

// One character may become two, as "ß" turns into "SS", so the result can be longer than the
// input. Leading Unicode spaces are trimmed too, and text made only of them becomes empty. A first
// digit has no capital and the letter after it is left alone.
TEST(CleanupCapitalize, UpperCasesTheFirstCharacterFully) {
    expect_cases(
        {
            {"", ""},
            {" \u3000 ", ""},
            {"\u00a0hello", "Hello"},
            {"ßa", "SSa"},
            {"ﬁsh", "FIsh"},
            {"ǆungla", "Ǆungla"},
            {"ῳ", "ΩΙ"},
            {"\U00010428x", "\U00010400x"},
            {"1a", "1a"},
        },
        capitalize_first);
}

TEST(CleanupRegexes, BuiltOnceAndSharedBetweenThreads) {
    // Each thread writes only its own slot and both are joined before the reads, so the array
    // needs no lock.
    const Regexes* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &regexes(); });
    std::thread b([&] { seen[1] = &regexes(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    // These counts pin the rule lists; adding or removing a pattern means changing the number
    // here.
    EXPECT_EQ(regexes().fillers.size(), 14u);
    EXPECT_EQ(regexes().spoken_punctuation.size(), 12u);
    EXPECT_EQ(regexes().numbers.size(), 33u);
}

TEST(CleanupText, InvalidUtf8IsKeptAndTheRestCleaned) {
    // The stray byte is now the first character and has no capital, so "hello" stays in lower
    // case.
    EXPECT_EQ(clean_text("um \xff hello period", true), "\xff hello.");
}

TEST(CleanupText, LongTranscriptIsCleanedToTheEnd) {
    std::string text;
    // 25 bytes repeated 20000 times make half a megabyte, with a filler in each round and one
    // correction at the very end that removes it all.
    for (int i = 0; i < 20000; ++i) text += "we say um like the words ";
    text += "wait no the end";
    EXPECT_EQ(clean_text(text, true), "The end.");
}

}  // namespace
}  // namespace app_lib::dictation::cleanup
