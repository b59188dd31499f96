// The whole text stage of one dictation: rule cleanup with smart formatting, a 500-entry
// dictionary and 100 snippets, on a 1,000-word transcript. Prints the median of many runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dictation/cleanup.h"
#include "dictation/dictionary.h"
#include "dictation/snippets.h"

namespace {

using Clock = std::chrono::steady_clock;
using app_lib::store::state::DictionaryEntry;
using app_lib::store::state::SnippetEntry;

constexpr int kWords = 1000;
constexpr int kRuns = 201;

std::string transcript() {
    const std::vector<std::string> words = {
        "um",     "so",      "basically", "we",      "need",  "like",   "the",  "report",  "by",    "friday",
        "and",    "step",    "one",       "is",      "five",  "period", "i",    "think",   "it's",  "about",
        "twenty", "percent", "of",        "café",    "comma", "you",    "know", "waiting", "term7", "kubectl",
        "sig3",   "josé",    "at",        "example", "dot",   "com",    "new",  "line",    "uh",    "really"};
    std::string text;
    for (int i = 0; i < kWords; ++i) {
        if (i > 0) text += ' ';
        // Steps through the 40 words by sevens, with one extra step after every fifth word: i = 4
        // gives 28, "term7", and i = 5 gives 35 + 1 = 36, "new". Without the i / 5 part the order
        // would repeat every 40 words; with it, it repeats every 200.
        text += words[(static_cast<std::size_t>(i) * 7 + static_cast<std::size_t>(i) / 5) % words.size()];
    }
    return text;
}

std::vector<DictionaryEntry> dictionary() {
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < 500; ++i) {
        entries.push_back({"term" + std::to_string(i), "Term " + std::to_string(i)});
    }
    // These overwrite generated entries instead of adding to them, so the count stays at the 500
    // that the report prints. Of the generated ones, term7 occurs in the transcript.
    entries[10] = {"kubectl", "kube control"};
    entries[20] = {"cafe", "café"};
    return entries;
}

std::vector<SnippetEntry> snippets() {
    std::vector<SnippetEntry> entries;
    for (int i = 0; i < 100; ++i) {
        // The text has a line break, so output that takes in a snippet can span lines. The
        // transcript contains sig3.
        entries.push_back({"sig" + std::to_string(i), "Best regards,\nSigner " + std::to_string(i)});
    }
    // A trigger of two words, put in place of sig50 to keep the count at 100.
    entries[50] = {"my address", "1 Main Street"};
    return entries;
}

std::string text_stage(const std::string& text, const std::vector<DictionaryEntry>& dict,
                       const std::vector<SnippetEntry>& snips) {
    // The order matters: the dictionary works on cleaned text, and the snippets on the
    // dictionary's output, so a replacement made by one step is seen by the next.
    const std::string cleaned = app_lib::dictation::cleanup::clean_text(text, true);
    return app_lib::dictation::snippets::apply_snippets(app_lib::dictation::dictionary::apply_dictionary(cleaned, dict),
                                                        snips);
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    const std::string text = transcript();
    const auto dict = dictionary();
    const auto snips = snippets();

    // The first pass is timed apart, before the loop, so its one-time costs stay out of the
    // median.
    const auto cold_start = Clock::now();
    const std::string first = text_stage(text, dict, snips);
    const double cold = milliseconds(Clock::now() - cold_start);

    std::vector<double> times;
    std::size_t total = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        // Summing the sizes, with the sum deciding the exit status, gives each result a use, so
        // the compiler has no ground to drop the work.
        total += text_stage(text, dict, snips).size();
        times.push_back(milliseconds(Clock::now() - start));
    }
    // Sorting serves all three figures: the middle is index 100 of 201, the minimum is in front
    // and the maximum at the back.
    std::sort(times.begin(), times.end());
    std::printf("text stage: %d words (%zu bytes in, %zu out), 500 dictionary entries, 100 snippets\n", kWords,
                text.size(), first.size());
    std::printf("first run (compiles the patterns): %.3f ms\n", cold);
    std::printf("median of %d runs: %.3f ms (min %.3f, max %.3f)\n", kRuns, times[kRuns / 2], times.front(),
                times.back());
    return total == 0 ? 1 : 0;
}
