// The user's dictionary: heard words and phrases replaced by the user's spelling.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace app_lib::dictation::dictionary {

// Applies the entries in list order, each to the result of the previous ones. `from` matches
// case-insensitively as whole words; `to` is a replacement template ("$0" the match, "$$" a
// dollar sign). Entries with an empty or unusable `from` are skipped.
std::string apply_dictionary(std::string_view text, const std::vector<store::state::DictionaryEntry>& entries);

}  // namespace app_lib::dictation::dictionary
