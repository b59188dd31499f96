/*
 * Runs the text through one cached whole-phrase regex per entry, so a later entry can match what
 * an earlier one inserted: a to b, then b to c, turns a into c.
 */
#include "dictation/dictionary.h"

#include "base/pattern.h"

namespace app_lib::dictation::dictionary {

std::string apply_dictionary(std::string_view text, const std::vector<store::state::DictionaryEntry>& entries) {
    std::string out(text);
    for (const store::state::DictionaryEntry& entry : entries) {
        if (entry.from.empty()) continue;
        const auto regex = pattern::cached(pattern::whole_phrase_pattern(entry.from));
        if (!regex) continue;
        out = regex->replace_template(out, entry.to);
    }
    return out;
}

}  // namespace app_lib::dictation::dictionary
