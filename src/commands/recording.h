// The dictation commands: start, stop (the whole pipeline) and cancel, and the microphone commands.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "store/records.h"

namespace app_lib::commands {

inline constexpr std::chrono::minutes recording_limit{10};

Status start_recording(Context& ctx);
Result<store::state::TranscriptionResult> stop_recording(Context& ctx);
Status cancel_recording(Context& ctx);

// Stops the capture and empties the buffer, leaving the recording state alone.
void end_capture(RecordingObjects& recording);
// The stop's capture steps: stops the device, drains the resampler; true when the stream failed.
bool stop_capture(RecordingObjects& recording);
// Copies the samples out and empties the buffer.
std::vector<float> take_samples(dictation::audio::RecordingBuffer& buffer);

// Compiles the text stage's patterns for the current dictionary and snippets in the background
// (after launch and after either list changes).
void prepare_text_stage(Context& ctx);
// Opens the key sender's display connection in the background, ahead of the first paste.
void prepare_insertion(Context& ctx);

std::vector<store::state::AudioDevice> get_audio_devices(Context& ctx);
float get_input_level(Context& ctx);
Result<std::string> test_microphone(Context& ctx);
bool request_mic_permission(Context& ctx);
Status play_completion_sound(Context& ctx);

void register_recording_commands(dispatch::Table& table);

}  // namespace app_lib::commands
