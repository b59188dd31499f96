#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace app_lib::unicode {
namespace {

TEST(UnicodeUtf8Lossy, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r + r},          // a cut sequence
        {"\xED\xA0\x80", r + r + r},  // surrogates are not UTF-8
        {"\xC0\xAF", r + r},          // overlong form
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(UnicodeSplitWords, WordsAreRunsWithoutWhiteSpace) {
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"", {}},
        {" \t\n\u00a0\u3000", {}},
        {"one", {"one"}},
        {"  one  two\n three ", {"one", "two", "three"}},
        {"caf\u00e9\u2009ol\u00e9\u2028x", {"caf\u00e9", "ol\u00e9", "x"}},
        {"a^b\u200bc", {"a^b\u200bc"}},           // a zero-width space is not White_Space
        {"\xFF \xE2\x82", {"\xFF", "\xE2\x82"}},  // invalid bytes stay inside words
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
}

TEST(UnicodeToLower, MapsEachCharacterWithTheDottedIAndFinalSigmaRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello WORLD", "hello world"},
        {"\u00C0\u00C9\u00CE \u01C4 \u0410\u0411\u0412", "\u00E0\u00E9\u00EE \u01C6 \u0430\u0431\u0432"},
        {"\u0130stanbul", "i\u0307stanbul"},
        {"\u039F\u0394\u039F\u03A3 \u039C\u0391\u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03BC\u03B1\u03C2"},
        {"\u03A3", "\u03C3"},                          // nothing precedes it
        {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},  // a letter follows
        {"\u0391\u03A3.", "\u03B1\u03C2."},            // punctuation is not a letter
        {"\u0391\u03A31", "\u03B1\u03C21"},            // nor is an ASCII digit
        {"\u0391\u03A3\u0661", "\u03B1\u03C3\u0661"},  // but another script's digit is
        {"a\xFF", "a\uFFFD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(UnicodeAscii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-LENGTH \u00C9\u0130 09"), "content-length \u00C9\u0130 09");
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"Transfer-Encoding", "transfer-encoding", true},
        {"XTerm", "xterm", true},
        {"ABCDEF0123", "abcdef0123", true},
        {"xterm", "xterm-256color", false},
        {"\u00C9", "\u00E9", false},  // not ASCII
        {"[", "{", false},            // 0x5B and 0x7B are not letters
        {"", "", true},
    };
    for (const auto& [a, b, equal] : cases) EXPECT_EQ(equal_ignoring_ascii_case(a, b), equal) << a << " " << b;
}

// The chunk seams were once compared through the C library's C.UTF-8 locale; the tables must
// answer as it does for every character.
TEST(UnicodeCaseTables, AgreeWithTheCLibrarysUtf8LocaleForEveryCharacter) {
    const locale_t c_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(c_utf8, static_cast<locale_t>(0)) << "the C.UTF-8 locale is the reference";
    int lower_differences = 0;
    int alphabetic_differences = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == U'\u0130') continue;  // U+0130 lowers to two
        std::string character;
        encode(cp, character);
        std::string expected;
        encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), c_utf8)), expected);
        if (to_lower(character) != expected && ++lower_differences <= 5) {
            ADD_FAILURE() << "lower U+" << std::hex << static_cast<std::uint32_t>(cp);
        }
        if (is_alphabetic(cp) != (iswalpha_l(static_cast<wint_t>(cp), c_utf8) != 0) && ++alphabetic_differences <= 5) {
            ADD_FAILURE() << "alphabetic U+" << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    EXPECT_EQ(lower_differences, 0);
    EXPECT_EQ(alphabetic_differences, 0);
    freelocale(c_utf8);
}

}  // namespace
}  // namespace app_lib::unicode
