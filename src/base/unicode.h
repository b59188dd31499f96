// UTF-8 helpers: decoding one character, white-space trimming and word splitting, full case
// mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::unicode {

struct Decoded {
    char32_t code_point = 0;  // U+FFFD for an invalid sequence
    std::size_t length = 0;   // bytes taken; 1 for an invalid byte, 0 at the end
};

// The character that starts at byte `pos` of `text`.
Decoded decode(std::string_view text, std::size_t pos);

// Appends `cp` in UTF-8.
void encode(char32_t cp, std::string& out);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The words of `text`: maximal runs of characters without the White_Space property.
std::vector<std::string_view> split_words(std::string_view text);

// `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// ASCII letters only, whatever the locale: for protocol names, classes and hex digits.
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The full upper-case form of one character (may be several characters: U+00DF gives "SS").
std::string to_upper(char32_t cp);

// The full lower-case form of `text`: each character's own mapping, U+0130 as "i" with a
// combining dot, and capital sigma as final sigma when an alphabetic character precedes it and
// none follows.
std::string to_lower(std::string_view text);

// True for characters with Unicode's Alphabetic property and for the decimal digits of scripts
// other than ASCII (the C library's C.UTF-8 alphabetic class).
bool is_alphabetic(char32_t cp);

}  // namespace app_lib::unicode
