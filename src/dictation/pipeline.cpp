/*
 * Turns a recording into text and, where a model is set up for it, has that text cleaned up.
 * Recognition cuts the samples into windows, transcribes them one after another, merges the texts
 * and applies the text rules; its result is what the polishing step takes as raw text. Recognition
 * can fail with a reason, whereas a failed cleanup falls back to the raw text. The level and rate
 * functions only measure and log, to help explain a poor result.
 */
#include "dictation/pipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/log.h"
#include "dictation/audio.h"
#include "dictation/text_rules.h"

namespace app_lib::dictation::pipeline {
namespace {

constexpr std::string_view kCommandsLog = "app_lib::commands";
constexpr double rate = audio::target_rate;

double percent(std::size_t part, std::size_t whole) {
    // An empty recording has no samples to divide by and reads as 0%.
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

tl::unexpected<RecogniseFailure> no_text(std::string text) {
    return tl::unexpected(RecogniseFailure{RecogniseError::NoText, std::move(text)});
}

tl::expected<std::string, RecogniseFailure> recognise_chunks(transcribe::SherpaRecognizer& recognizer,
                                                             const std::vector<float>& samples,
                                                             const TextStage& stage) {
    // Windows of 30 s start 29 s apart: 70 s of audio gives 0-30, 29-59 and 58-70. The shared
    // second lets merge_transcriptions recognise words repeated at a seam.
    const auto windows = transcribe::chunk_audio(samples, audio::target_rate, 30.0f, 1.0f);
    log::info(kCommandsLog, "Starting Parakeet TDT transcription ({} chunk(s))...", windows.size());
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Levels l = measure(windows[i]);
        log::info(kCommandsLog, "Chunk {}: {} samples ({:.1f}s), rms={:.6f}, peak={:.4f}, nonzero={}/{} ({:.1f}%)", i,
                  windows[i].size(), static_cast<double>(windows[i].size()) / rate, l.rms, l.peak, l.nonzero,
                  windows[i].size(), percent(l.nonzero, windows[i].size()));
        auto text = transcribe::transcribe(recognizer, windows[i]);
        if (!text) {
            std::string failure = fmt::format("Transcription error on chunk {}: {}", i, text.error());
            log::error(kCommandsLog, "{}", failure);
            // One failed chunk fails the whole dictation, and the texts of earlier chunks are
            // dropped, so no text with a gap is returned.
            return no_text(std::move(failure));
        }
        log::info(kCommandsLog, "Parakeet chunk {}: {} characters", i, text->size());
        texts.push_back(std::move(*text));
    }
    const std::string joined = transcribe::merge_transcriptions(texts);
    // The merge skips blank texts, so this is reached when every chunk came back blank. It is
    // tested before the text rules run.
    if (joined.empty()) {
        log::warn(kCommandsLog, "Transcription returned empty text");
        return no_text("Transcription returned empty text");
    }
    const std::string cleaned = text_rules::apply(joined, stage.smart_formatting, stage.dictionary, stage.snippets);
    log::info(kCommandsLog, "After regex+dict+snips: {} characters", cleaned.size());
    return cleaned;
}

}  // namespace

Levels measure(const std::vector<float>& samples) {
    Levels out;
    out.rms = audio::rms(samples);
    for (const float x : samples) {
        out.peak = std::max(out.peak, std::fabs(x));
        // Counts samples louder than 0.001 either way, not those that differ from zero: -0.02
        // counts, 0.0005 does not. Faint noise thus does not pass for sound.
        out.nonzero += std::fabs(x) > 0.001f ? 1 : 0;
    }
    return out;
}

Levels log_levels(const std::vector<float>& samples) {
    const Levels levels = measure(samples);
    log::info(kCommandsLog, "Audio level: rms={:.6f}, peak={:.4f}, nonzero={}/{} ({:.1f}%)", levels.rms, levels.peak,
              levels.nonzero, samples.size(), percent(levels.nonzero, samples.size()));
    return levels;
}

void log_rates(std::optional<double> wall_seconds, float audio_seconds, std::size_t count) {
    if (!wall_seconds) return;
    const double ratio = audio_seconds / *wall_seconds;
    log::info(kCommandsLog, "Wall-clock: {:.1f}s, buffer: {:.1f}s, ratio: {:.2f}x (should be ~1.0)", *wall_seconds,
              audio_seconds, ratio);
    // Ratios from 0.5 to 1.5 pass. With 10 s on the clock, 30 s of audio and a count of 480000,
    // the ratio is 3.0 and the error names 3.0x more audio and 48000Hz.
    if (ratio > 1.5 || ratio < 0.5) {
        // A short buffer is named as such: 0.2 of the time is "5.0x less", not "0.2x more".
        const bool more = ratio > 1.0;
        log::error(kCommandsLog,
                   "SAMPLE RATE MISMATCH: buffer has {:.1f}x {} audio than recording time! Device may report "
                   "wrong sample rate. Effective rate: {:.0f}Hz",
                   more ? ratio : 1.0 / ratio, more ? "more" : "less", static_cast<double>(count) / *wall_seconds);
    }
}

// Takes the samples, so that a recording is freed once recognised, before the text is polished.
tl::expected<std::string, RecogniseFailure> recognise(
    transcribe::SherpaRecognizer& recognizer,
    std::vector<float> samples,  // NOLINT(performance-unnecessary-value-param)
    const TextStage& stage) {
    try {
        // Expected failures come back as NoText; an exception becomes Threw, so the caller can
        // tell them apart. Only types derived from std::exception are caught.
        return recognise_chunks(recognizer, samples, stage);
    } catch (const std::exception& e) {
        return tl::unexpected(RecogniseFailure{RecogniseError::Threw, std::string("Task failed: ") + e.what()});
    }
}

Polished polish(std::string raw, const PolishRequest& request, const std::function<void()>& on_start) {
    // Returns before `on_start`, so the caller hears of a start only when a cleanup is really
    // tried. The flag in the result tells whether the text is the cleaned one.
    if (!request.port || !request.polish_text) return {std::move(raw), false};
    // Called unconditionally from here on, so it must hold a function: an empty std::function
    // throws.
    on_start();
    log::info(kCommandsLog, "Running AI cleanup on text...");
    // `raw` is passed without a move because the failure branch below still returns it.
    auto result = request.polish_text(*request.port, raw, request.tone_mode);
    if (!result) {
        log::warn(kCommandsLog, "AI cleanup failed, using regex-only result: {}", result.error());
        return {std::move(raw), false};
    }
    log::info(kCommandsLog, "LLM cleanup: {} characters", result->size());
    return {std::move(*result), true};
}

}  // namespace app_lib::dictation::pipeline
