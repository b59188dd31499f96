/*
 * Cuts a recording into overlapping windows for the recognizer and joins the windows' texts into
 * one. Words spoken inside an overlap can turn up in both neighbouring texts, so the merge
 * compares the end of the joined text with the start of the next and drops the repeat. The texts
 * must come in the order of their windows.
 */
#include <algorithm>

#include "base/unicode.h"
#include "dictation/transcribe.h"

namespace app_lib::dictation::transcribe {

namespace {

constexpr std::size_t max_seam_words = 8;

// ---- text ----------------------------------------------------------------------------------

bool is_ascii_punctuation(char c) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and above, outside these ranges, so trimming
    // cannot split a character.
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// For comparing only: "Friday," and "friday" become equal, while the apostrophe inside "don't"
// stays.
std::string normalize_word(std::string_view word) {
    std::string lower = unicode::to_lower(word);
    std::string_view v = lower;
    while (!v.empty() && is_ascii_punctuation(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_ascii_punctuation(v.back())) v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

// ---- chunks and seams ----------------------------------------------------------------------

std::vector<std::vector<float>> chunk_audio(std::span<const float> samples, std::uint32_t sample_rate,
                                            float chunk_seconds, float overlap_seconds) {
    const auto count = [&](float seconds) {
        const float n = seconds * static_cast<float>(sample_rate);
        // A negative or NaN length fails the test and counts as 0, since casting it to an unsigned
        // type could be undefined.
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
    };
    // A window below one sample or an overlap not shorter than it would never advance.
    const std::size_t window = std::max<std::size_t>(count(chunk_seconds), 1);
    const std::size_t overlap = count(overlap_seconds);
    const std::size_t step = overlap < window ? window - overlap : window;

    if (samples.size() <= window) return {std::vector<float>(samples.begin(), samples.end())};
    std::vector<std::vector<float>> chunks;
    // With window 30 and overlap 10, 65 samples give 0-30, 20-50 and 40-65. Stopping at the first
    // window that reaches the end avoids a further one made of overlap alone.
    for (std::size_t start = 0;; start += step) {
        const std::size_t end = std::min(start + window, samples.size());
        chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(start),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == samples.size()) break;
    }
    return chunks;
}

namespace {

// Longest k (up to 8) such that the last k words of `previous` equal the first k of `next`.
std::size_t seam_length(const std::vector<std::string>& previous, const std::vector<std::string>& next) {
    const std::size_t m = std::min({previous.size(), next.size(), max_seam_words});
    // Longest first: between "no no" and "no no wait" the seam is 2 words, not 1.
    for (std::size_t k = m; k > 0; --k) {
        if (std::equal(previous.end() - static_cast<std::ptrdiff_t>(k), previous.end(), next.begin())) {
            return k;
        }
    }
    return 0;
}

// The first (with `from_end` the last) words of `text` that a seam can span, normalised.
std::vector<std::string> normalized_words(std::string_view text, bool from_end) {
    const std::vector<std::string_view> words = unicode::split_words(text);
    const std::size_t n = std::min(words.size(), max_seam_words);
    const auto first = from_end ? words.end() - static_cast<std::ptrdiff_t>(n) : words.begin();
    std::vector<std::string> out;
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(n); ++it) {
        // A word of punctuation alone stays as an empty entry, so k counts the same words here as
        // in merge_transcriptions.
        out.push_back(normalize_word(*it));
    }
    return out;
}

}  // namespace

std::string merge_transcriptions(const std::vector<std::string>& texts) {
    std::string result;
    bool first = true;
    for (const std::string& raw : texts) {
        const std::string_view text = unicode::trim(raw);
        if (text.empty()) continue;
        if (first) {
            result = text;
            first = false;
            continue;
        }
        const std::size_t k = seam_length(normalized_words(result, true), normalized_words(text, false));
        if (k == 0) {
            result += ' ';
            result += text;
            continue;
        }
        const std::vector<std::string_view> words = unicode::split_words(text);
        // "send it on Friday," and "on friday we met" share k = 2 and give "send it on Friday, we
        // met": the earlier spelling stays. When k covers the whole text, nothing is added.
        for (std::size_t i = k; i < words.size(); ++i) {
            result += ' ';
            result += words[i];
        }
    }
    return result;
}

}  // namespace app_lib::dictation::transcribe
