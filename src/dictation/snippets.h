// The user's snippets: spoken trigger phrases expanded into longer text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace app_lib::dictation::snippets {

// The trigger's letters (with their marks), digits and white space, in order; the pattern is built from this.
std::string normalize_trigger(std::string_view trigger);

// Expands the snippets, longest trigger (in bytes) first, equal lengths in list order. Triggers
// match case-insensitively as whole words; expansions are inserted literally. Snippets whose
// trigger is empty or normalises to nothing are skipped.
std::string apply_snippets(std::string_view text, const std::vector<store::state::SnippetEntry>& snippets);

}  // namespace app_lib::dictation::snippets
