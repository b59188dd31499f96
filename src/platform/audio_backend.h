// Audio devices: input capture and sound playback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

enum class SampleFormat { I16, U16, F32, Other };

struct InputDevice {
    int index = -1;                   // backend's own device number
    std::optional<std::string> name;  // absent when the system cannot tell it
};

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::string format_name;  // the backend's name, for messages ("F32", ...)
};

// Interleaved samples in the stream's format; `frames` frames of `channels` samples.
// Called on the audio thread: must not block on locks held for long, nor allocate.
using InputDataCallback = std::function<void(const void* samples, std::size_t frames)>;
// Called on the audio thread with the backend's error text.
using InputErrorCallback = std::function<void(const std::string& error)>;

// A running capture; destroying it stops the stream, waits until no callback runs and then
// destroys the callbacks: never with a lock held.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Status start() = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::optional<InputDevice> default_input_device() = 0;
    // Input devices in the system's order.
    virtual Result<std::vector<InputDevice>> input_devices() = 0;
    virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                    const InputConfig& config,
                                                                    InputDataCallback on_data,
                                                                    InputErrorCallback on_error) = 0;

    // Decodes a WAV file held in memory and plays it on the default output, returning once
    // it has played to the end. Errors carry the prefixes "Audio output error: ",
    // "Sink error: " or "Decode error: ".
    virtual Status play_wav(std::string_view wav_bytes) = 0;
};

// The PortAudio backend.
std::unique_ptr<AudioBackend> create_audio_backend();

}  // namespace app_lib::platform
