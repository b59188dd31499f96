// Microphone capture into the shared 16 kHz mono buffer, level meters, WAV encoding.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/mutex.h"
#include "base/result.h"
#include "platform/audio_backend.h"
#include "store/records.h"

namespace app_lib::dictation::audio {

inline constexpr std::uint32_t target_rate = 16'000;
inline constexpr std::size_t bar_count = 48;

// The dictation's sample buffer: mono 32-bit float at 16 kHz, in chunks of 30 s that stay in
// memory between recordings. One capture's audio thread appends without locks or allocation; the
// capture's worker thread adds chunks ahead of it (zero-filled, so no page is first touched while
// audio arrives). Readers on other threads see every sample appended before they looked.
class RecordingBuffer {
public:
    static constexpr std::size_t chunk_samples = target_rate * 30;
    // The ten-minute recording limit and a margin.
    static constexpr std::size_t max_chunks = 21;
    // Space the capture's worker keeps free ahead of the audio thread.
    static constexpr std::size_t headroom = target_rate * 10;

    RecordingBuffer() = default;
    RecordingBuffer(const RecordingBuffer&) = delete;
    RecordingBuffer& operator=(const RecordingBuffer&) = delete;

    // Audio thread, one capture at a time: appends what fits in the prepared space.
    void append(const float* samples, std::size_t count);

    // Other threads. Makes room for at least `headroom` more samples.
    void prepare() EXCLUDES(mutex_);
    std::size_t size() const;
    std::vector<float> copy() const EXCLUDES(mutex_);
    // The newest `count` samples (fewer when the buffer holds fewer).
    std::vector<float> last(std::size_t count) const EXCLUDES(mutex_);
    // Copies the samples out and empties the buffer. Only while no capture appends.
    std::vector<float> take() EXCLUDES(mutex_);
    // Only while no capture appends; the first chunks are kept for the next recording.
    void clear() EXCLUDES(mutex_);

private:
    float* chunk(std::size_t index) const { return chunks_[index].get(); }
    void copy_range(std::size_t begin, std::size_t end, float* out) const REQUIRES(mutex_);

    // Readers, prepare and clear; never the audio thread, which reaches the chunks without it.
    mutable Mutex mutex_;
    std::array<std::unique_ptr<float[]>, max_chunks> chunks_;
    std::atomic<std::size_t> ready_chunks_{0};
    std::atomic<std::size_t> size_{0};
};

using Flag = std::shared_ptr<std::atomic<bool>>;

class Resampler;

// Pending input and resampler of one capture, shared by the audio callback and the final flush.
class ResamplerState {
public:
    ResamplerState() = default;
    explicit ResamplerState(std::shared_ptr<Resampler> resampler) : resampler_(std::move(resampler)) {}

    // Resamples what is still pending (padded to one block) and appends only the output that
    // belongs to real input. Call once, after the stream was dropped (the callback's resampling
    // takes no lock, so the two must never overlap).
    void flush(RecordingBuffer& buffer) const;
    std::size_t chunk_size() const;

private:
    std::shared_ptr<Resampler> resampler_;  // null when the device runs at 16 kHz
};

// The first error a stream reports. The audio thread records it without locking or allocating;
// read it once the stream is dropped.
class StreamError {
public:
    void report(std::string_view text) noexcept;
    // The text, once the report is complete.
    std::optional<std::string> text() const;

private:
    static constexpr int empty = 0, writing = 1, written = 2;
    std::atomic<int> state_{empty};
    std::array<char, 256> text_{};
    std::size_t length_ = 0;
};

struct Capture {
    // Dropping it stops capture, then the level events (their sender belongs to the callback).
    std::unique_ptr<platform::InputStream> stream;
    std::shared_ptr<StreamError> error;
    Flag active;
    ResamplerState resampler;
};

std::vector<store::state::AudioDevice> list_devices(platform::AudioBackend& backend);

// Why a capture did not start: no input device answers to the id, or opening or starting it failed.
enum class CaptureError { NoDevice, Failed };
using CaptureFailure = Failure<CaptureError>;

tl::expected<platform::InputDevice, CaptureFailure> resolve_device(platform::AudioBackend& backend,
                                                                   const std::string& id);

// Opens and starts the device; audio flows into `buffer` and `amplitude-data` goes to `emitter`,
// which must outlive the capture's stream. With `active` false the stream drops its audio until the
// capture's `active` is set (with release order), so a capture that may yet be abandoned never
// appends to a buffer another capture uses.
tl::expected<Capture, CaptureFailure> start_capture(platform::AudioBackend& backend, const std::string& device_id,
                                                    const std::shared_ptr<RecordingBuffer>& buffer,
                                                    events::Emitter& emitter, bool active = true);

// Root mean square of the samples; 0 for none.
double rms(std::span<const float> samples);

std::vector<float> compute_amplitude_bars(const float* samples, std::size_t count, std::size_t bars);
inline std::vector<float> compute_amplitude_bars(const std::vector<float>& samples, std::size_t bars) {
    return compute_amplitude_bars(samples.data(), samples.size(), bars);
}

// RMS level of the newest 0.1 s, scaled by 5 and clipped at 1; 0 for no samples.
float input_level(const std::vector<float>& samples);

// 16-bit PCM mono WAV file bytes.
Result<std::string> encode_wav(const std::vector<float>& samples, std::uint32_t sample_rate);

// The completion chime: a 0.5-second mono 16-bit 44.1 kHz WAV file.
std::string_view completion_chime();

// Converts one interleaved block to 32-bit floats (exposed for tests).
void convert_samples(platform::SampleFormat format, const void* in, std::size_t count, float* out);

}  // namespace app_lib::dictation::audio
