// The steps of a dictation's stop path over plain values: measure the samples, recognise them in
// chunks with the text stage after, polish the text, type it. commands/recording.cpp keeps the
// state machine, the locks and the answers, and calls these in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dictation/transcribe.h"
#include "store/records.h"

namespace app_lib::dictation::pipeline {

struct Levels {
    double rms = 0;
    float peak = 0;
    std::size_t nonzero = 0;  // samples above 0.001
};

Levels measure(const std::vector<float>& samples);

// Logs the whole buffer's levels, and returns them.
Levels log_levels(const std::vector<float>& samples);

// Logs the buffer's length against the recording's wall-clock time; far from 1 the device's rate is wrong.
void log_rates(std::optional<double> wall_seconds, float audio_seconds, std::size_t count);

// The user's lists and choice that the text stage applies.
struct TextStage {
    bool smart_formatting = false;
    std::vector<store::state::DictionaryEntry> dictionary;
    std::vector<store::state::SnippetEntry> snippets;
};

// Why recognition gave no text: a chunk failed or nothing was recognised, or recognition threw
// ("Task failed: ...").
enum class RecogniseError { NoText, Threw };
using RecogniseFailure = Failure<RecogniseError>;

// Recognition of 16 kHz samples in 30 s chunks overlapping by 1 s, merged, then the text stage.
tl::expected<std::string, RecogniseFailure> recognise(transcribe::SherpaRecognizer& recognizer,
                                                      std::vector<float> samples, const TextStage& stage);

// The language model's polish: the server's port when one runs, the tone, and the polish itself.
struct PolishRequest {
    std::optional<std::uint16_t> port;
    std::string tone_mode;
    std::function<Result<std::string>(std::uint16_t port, const std::string& text, const std::string& tone_mode)>
        polish_text;
};

struct Polished {
    std::string text;
    bool cleaned_up = false;
};

// `raw` polished when a server runs and polishing is offered (`on_start` runs first), else, or when
// the polish fails, `raw` as it is.
Polished polish(std::string raw, const PolishRequest& request, const std::function<void()>& on_start);

}  // namespace app_lib::dictation::pipeline
