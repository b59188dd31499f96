#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace app_lib::unicode
