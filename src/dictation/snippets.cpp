/*
 * Replaces spoken trigger phrases in a text, one snippet after another, with each pass working on
 * the output of the one before.
 */
#include "dictation/snippets.h"

#include <algorithm>

#include "base/pattern.h"

namespace app_lib::dictation::snippets {

std::string normalize_trigger(std::string_view trigger) {
    static const pattern::Regex dropped =
        pattern::Regex::compile_fixed(R"([^\p{Alphabetic}\p{M}\p{N}\p{White_Space}])");
    return dropped.replace_literal(trigger, "");
}

std::string apply_snippets(std::string_view text, const std::vector<store::state::SnippetEntry>& snippets) {
    std::vector<const store::state::SnippetEntry*> order;
    order.reserve(snippets.size());
    for (const store::state::SnippetEntry& snippet : snippets) order.push_back(&snippet);
    // With the longer trigger first, "my email address" is replaced before "my email" can take
    // part of it. The length is that of the stored trigger, before normalising.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->trigger.size() > b->trigger.size(); });

    std::string out(text);
    for (const store::state::SnippetEntry* snippet : order) {
        if (snippet->trigger.empty()) continue;
        const std::string phrase = normalize_trigger(snippet->trigger);
        if (phrase.empty()) continue;
        const auto regex = pattern::cached(pattern::whole_phrase_pattern(phrase));
        // A phrase whose pattern gives no regex skips only its own snippet.
        if (!regex) continue;
        out = regex->replace_literal(out, snippet->expansion);
    }
    return out;
}

}  // namespace app_lib::dictation::snippets
