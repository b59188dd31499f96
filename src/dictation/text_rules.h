// The text stage of a dictation: rule cleanup, then the user's dictionary, then the snippets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace app_lib::dictation::text_rules {

std::string apply(std::string_view transcript, bool smart_formatting,
                  const std::vector<store::state::DictionaryEntry>& dictionary,
                  const std::vector<store::state::SnippetEntry>& snippets);

// Compiles every pattern that `apply` uses with these lists and runs it once, so that the next
// dictation pays nothing extra. Safe on any thread.
void prepare(const std::vector<store::state::DictionaryEntry>& dictionary,
             const std::vector<store::state::SnippetEntry>& snippets);

}  // namespace app_lib::dictation::text_rules
