/*
 * Runs the text rules over a transcript, each step on the result of the one before, so a word the
 * dictionary puts in can complete a snippet's trigger.
 */
#include "dictation/text_rules.h"

#include "dictation/cleanup.h"
#include "dictation/dictionary.h"
#include "dictation/snippets.h"

namespace app_lib::dictation::text_rules {

std::string apply(std::string_view transcript, bool smart_formatting,
                  const std::vector<store::state::DictionaryEntry>& dictionary,
                  const std::vector<store::state::SnippetEntry>& snippets) {
    std::string text = cleanup::clean_text(transcript, smart_formatting);
    text = dictionary::apply_dictionary(text, dictionary);
    return snippets::apply_snippets(text, snippets);
}

// Passes true for smart_formatting whatever the user chose, so the warm-up takes the formatting
// path too.
void prepare(const std::vector<store::state::DictionaryEntry>& dictionary,
             const std::vector<store::state::SnippetEntry>& snippets) {
    // Words that reach every rule's matcher; the result is dropped.
    (void)apply("um so one two percent period new line i said a at b dot com", true, dictionary, snippets);
}

}  // namespace app_lib::dictation::text_rules
