// The shared objects that carry a running capture from start to stop; each has its own lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "dictation/audio.h"

namespace app_lib::commands {

struct RecordingObjects {
    std::shared_ptr<dictation::audio::RecordingBuffer> buffer = std::make_shared<dictation::audio::RecordingBuffer>();
    // The newest dictation's capture; stop and cancel drop its stream, the next start replaces it.
    Guarded<dictation::audio::Capture> capture;
    // Held while a cancel sets Idle and ends the capture, and by a start while it checks the state.
    Mutex capture_turn{Mutex::Hold::AcrossWaits};
    Guarded<std::optional<std::chrono::steady_clock::time_point>> start_time;
};

}  // namespace app_lib::commands
