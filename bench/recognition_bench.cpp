// Recognition of 60 s of audio with the synthetic fixture model, the way a dictation runs it:
// 30-second chunks overlapping by 1 second, each decoded, the texts merged at their seams.
// Compared with one decode of the whole recording, to show what chunking and merging cost.
// Usage: bench_recognition_bench [fixtures-dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/fixture_model.h"
#include "../tests/support/temp_dir.h"
#include "../tests/support/wav_reader.h"
#include "dictation/transcribe.h"

namespace {

namespace fs = std::filesystem;
namespace tr = app_lib::dictation::transcribe;
using Clock = std::chrono::steady_clock;

// An odd count gives the median a true middle: index 4 of 9 sorted samples.
constexpr int kRuns = 9;
constexpr std::size_t kRate = 16000;
constexpr std::size_t kSeconds = 60;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on its own copy, which it sorts, so the caller's list keeps its order. The list must hold
// at least one sample, and an even count would give the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The spoken fixture, then a second of silence, repeated to fill 60 seconds.
std::vector<float> sixty_seconds(const fs::path& fixtures) {
    const std::vector<float> speech = app_lib::testing::read_wav_mono16(fixtures / "wav/hello16k.wav");
    std::vector<float> samples;
    // Each pass adds a second of zeros after the speech, so the length grows whatever the
    // fixture's length is.
    while (samples.size() < kSeconds * kRate) {
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.insert(samples.end(), kRate, 0.0f);
    }
    // The last repetition usually runs past the end; this cuts it to exactly 60 * 16000 = 960,000
    // samples, possibly in the middle of a word.
    samples.resize(kSeconds * kRate);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path fixtures =
        argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures";
    app_lib::testing::TempDir models;
    app_lib::testing::install_fixture_model(fixtures, models.path());
    // The model is loaded once, outside the timed loop, so no figure below includes the load. It
    // is looked for under the temporary directory, where the fixture must already be installed.
    auto recognizer = tr::load_model(models.path(), "parakeet-tdt-0.6b", false);
    if (!recognizer) {
        std::fprintf(stderr, "load failed: %s\n", recognizer.error().c_str());
        return 1;
    }
    const std::vector<float> samples = sixty_seconds(fixtures);

    std::vector<double> chunk_ms, decode_ms, merge_ms, total_ms, whole_ms;
    std::size_t chunks = 0, words = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        const auto windows = tr::chunk_audio(samples, kRate, 30.0f, 1.0f);
        chunk_ms.push_back(ms_since(start));

        const auto decode_start = Clock::now();
        std::vector<std::string> texts;
        // The windows are decoded one after another on the one recognizer, and the texts keep the
        // order of the windows, as merging at the seams needs neighbours side by side. A failed
        // decode ends the program, so no median is taken over a partial run.
        for (const auto& window : windows) {
            auto text = tr::transcribe(**recognizer, window);
            if (!text) {
                std::fprintf(stderr, "decode failed: %s\n", text.error().c_str());
                return 1;
            }
            texts.push_back(std::move(*text));
        }
        decode_ms.push_back(ms_since(decode_start));

        const auto merge_start = Clock::now();
        const std::string merged = tr::merge_transcriptions(texts);
        merge_ms.push_back(ms_since(merge_start));
        // Measured from before the chunking, so it spans all three stages and the little
        // bookkeeping between them.
        total_ms.push_back(ms_since(start));
        chunks = windows.size();
        // Words are counted as spaces plus one: "a b c" has two spaces and gives 3, while an empty
        // text would still give 1.
        words = static_cast<std::size_t>(std::count(merged.begin(), merged.end(), ' ') + 1);

        // The whole decode takes its turn within each run, so a slow spell of the machine is
        // likely to touch both sides of the comparison.
        const auto whole_start = Clock::now();
        (void)tr::transcribe(**recognizer, samples);
        whole_ms.push_back(ms_since(whole_start));
    }

    std::printf("recognition of %zu s of audio, %zu chunks, %zu merged words, median of %d runs\n", kSeconds, chunks,
                words, kRuns);
    // Each median is taken on its own list, so the three stages need not add up exactly to the
    // chunked total.
    std::printf("  chunking        %9.3f ms\n", median(chunk_ms));
    std::printf("  chunk decodes   %9.3f ms\n", median(decode_ms));
    std::printf("  merging         %9.3f ms\n", median(merge_ms));
    std::printf("  chunked total   %9.3f ms\n", median(total_ms));
    std::printf("  one whole decode%9.3f ms\n", median(whole_ms));
    // A difference of two medians, not the median of the differences per run; it is negative when
    // the chunked way is the faster one.
    std::printf("  overhead        %9.3f ms (chunked total minus whole decode)\n", median(total_ms) - median(whole_ms));
    return 0;
}
