#include <algorithm>
#include <cctype>
#include <cwctype>
#include <locale.h>

#include "base/unicode.h"
#include "dictation/transcribe.h"

namespace app_lib::transcribe {

namespace {

constexpr std::size_t max_seam_words = 8;

// ---- text ----------------------------------------------------------------------------------

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const unicode::Decoded d = unicode::decode(s, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t lower_char(char32_t c, locale_t locale) {
    if (c < 0x80) return static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    return locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
}

bool is_letter(char32_t c, locale_t locale) {
    if (c < 0x80) return std::isalpha(static_cast<int>(c)) != 0;
    return locale && iswalpha_l(static_cast<wint_t>(c), locale) != 0;
}

// Full lower-casing: the per-character mapping plus the two rules that change length or depend
// on context (dotted capital I, final sigma).
std::string to_lower_unicode(std::string_view s) {
    const std::vector<char32_t> cps = code_points(s);
    const locale_t locale = unicode_locale();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == U'\u0130') {
            out += "i\u0307";
        } else if (c == U'\u03A3') {
            const bool final_sigma =
                i > 0 && is_letter(cps[i - 1], locale) && (i + 1 == cps.size() || !is_letter(cps[i + 1], locale));
            unicode::encode(final_sigma ? U'\u03C2' : U'\u03C3', out);
        } else {
            unicode::encode(lower_char(c, locale), out);
        }
    }
    return out;
}

bool is_ascii_punctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

std::string normalize_word(std::string_view word) {
    std::string lower = to_lower_unicode(word);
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
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
    };
    // A window below one sample or an overlap not shorter than it would never advance.
    const std::size_t window = std::max<std::size_t>(count(chunk_seconds), 1);
    const std::size_t overlap = count(overlap_seconds);
    const std::size_t step = overlap < window ? window - overlap : window;

    if (samples.size() <= window) return {std::vector<float>(samples.begin(), samples.end())};
    std::vector<std::vector<float>> chunks;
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
        for (std::size_t i = k; i < words.size(); ++i) {
            result += ' ';
            result += words[i];
        }
    }
    return result;
}

}  // namespace app_lib::transcribe
