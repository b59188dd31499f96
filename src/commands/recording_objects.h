// The shared objects that carry a running capture from start to stop; each has its own lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "dictation/audio.h"

namespace app_lib::commands {

template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

struct RecordingObjects {
    std::shared_ptr<audio::RecordingBuffer> buffer = std::make_shared<audio::RecordingBuffer>();
    // The newest dictation's capture; stop and cancel drop its stream, the next start replaces it.
    Guarded<audio::Capture> capture;
    Guarded<std::optional<std::chrono::steady_clock::time_point>> start_time;
    // True while a microphone test uses the stream and buffer; set and read under the AppState lock.
    bool mic_test = false;
};

}  // namespace app_lib::commands
