#include "dictation/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <semaphore>
#include <thread>

#include <soxr.h>

#include "base/log.h"

namespace app_lib::audio {
namespace {

constexpr const char* target = "app_lib::audio";
// Ten minutes (the recording limit) and a margin, so the buffer never grows while capturing.
constexpr std::size_t reserved_samples = target_rate * 605;

// Bars over the newest 8000 samples; `out` holds `bars` zeros on entry.
void fill_bars(const float* samples, std::size_t count, float* out, std::size_t bars) {
    const std::size_t window = std::min<std::size_t>(8000, count);
    if (window == 0 || bars == 0) return;
    const float* start = samples + (count - window);
    const std::size_t segment = std::max<std::size_t>(window / bars, 1);
    for (std::size_t i = 0; i < bars && i * segment < window; ++i) {
        const std::size_t begin = i * segment;
        const std::size_t end = std::min(begin + segment, window);
        out[i] = static_cast<float>(std::min(12.0 * rms({start + begin, end - begin}), 1.0));
    }
}

void append(RecordingBuffer& buffer, const float* samples, std::size_t count) {
    std::lock_guard lock(buffer.mutex);
    buffer.samples.insert(buffer.samples.end(), samples, samples + count);
}

}  // namespace

// Fixed-input-block resampler to 16 kHz (libsoxr), with the input that has not filled a block.
class Resampler {
public:
    static Result<std::shared_ptr<Resampler>> create(std::uint32_t input_rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_t handle = soxr_create(input_rate, target_rate, 1, &error, &io, &quality, &runtime);
        if (error != nullptr) return fail(std::string("Resampler init failed: ") + error);
        return std::shared_ptr<Resampler>(new Resampler(handle, input_rate));
    }

    ~Resampler() { soxr_delete(soxr_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    std::size_t chunk_size() const { return chunk_; }

    // Audio thread: queue mono input, resample every whole block into `buffer`.
    void push(const float* mono, std::size_t count, RecordingBuffer& buffer) {
        std::lock_guard lock(mutex_);
        while (count > 0) {
            const std::size_t take = std::min(count, chunk_ - pending_count_);
            std::copy_n(mono, take, pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_));
            pending_count_ += take;
            mono += take;
            count -= take;
            if (pending_count_ == chunk_) {
                input_frames_ += chunk_;
                run_block(pending_.data(), false, buffer, SIZE_MAX);
                pending_count_ = 0;
            }
        }
    }

    void flush(RecordingBuffer& buffer) {
        std::lock_guard lock(mutex_);
        const std::size_t n = pending_count_;
        pending_count_ = 0;
        input_frames_ += n;
        // Output that belongs to real input only: the padding's share is dropped. Without pending
        // input the filter still holds its delay's worth of the last blocks.
        const auto expected = static_cast<std::uint64_t>(
            std::llround(static_cast<double>(input_frames_) * target_rate / input_rate_));
        const std::size_t limit = expected > output_frames_ ? expected - output_frames_ : 0;
        if (limit == 0) return;
        log::info(target, "Flushing {} resampler samples (chunk_size={})", n, chunk_);
        std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(n), pending_.end(), 0.0f);
        const std::size_t kept = run_block(pending_.data(), true, buffer, limit);
        if (!broken_) log::info(target, "Flushed resampler: {} input → {} output samples", n, kept);
    }

private:
    Resampler(soxr_t handle, std::uint32_t input_rate)
        : soxr_(handle),
          input_rate_(input_rate),
          chunk_(input_rate / 100),
          pending_(chunk_),
          output_(chunk_ * target_rate / input_rate + 64) {}

    // Resamples one block (draining the filter at the end) and appends at most `limit` samples.
    std::size_t run_block(const float* block, bool last, RecordingBuffer& buffer, std::size_t limit) {
        if (broken_) return 0;
        std::size_t appended = 0;
        const float* in = block;
        std::size_t in_left = chunk_;
        for (;;) {
            std::size_t used = 0;
            std::size_t produced = 0;
            const soxr_error_t error = soxr_process(soxr_, in, in_left, &used, output_.data(), output_.size(),
                                                    &produced);
            if (error != nullptr) {
                broken_ = true;
                return appended;
            }
            const std::size_t keep = std::min(produced, limit - appended);
            if (keep > 0) append(buffer, output_.data(), keep);
            appended += keep;
            output_frames_ += produced;
            if (in != nullptr) {
                in_left -= used;
                in = in_left > 0 ? in + used : nullptr;
                if (in == nullptr && !last) return appended;
                if (in == nullptr) continue;  // end of input: drain the filter below
            } else if (produced == 0 || appended >= limit) {
                return appended;
            }
        }
    }

    std::mutex mutex_;
    soxr_t soxr_;
    std::uint32_t input_rate_;
    std::size_t chunk_;
    std::vector<float> pending_;
    std::size_t pending_count_ = 0;
    std::vector<float> output_;
    std::uint64_t input_frames_ = 0;
    std::uint64_t output_frames_ = 0;
    bool broken_ = false;
};

void StreamError::report(std::string_view text) noexcept {
    int expected = empty;
    if (!state_.compare_exchange_strong(expected, writing, std::memory_order_acq_rel)) return;
    length_ = std::min(text.size(), text_.size());
    std::copy_n(text.data(), length_, text_.data());
    state_.store(written, std::memory_order_release);
}

std::optional<std::string> StreamError::text() const {
    if (state_.load(std::memory_order_acquire) != written) return std::nullopt;
    return std::string(text_.data(), length_);
}

void ResamplerState::flush(RecordingBuffer& buffer) const {
    if (resampler_) resampler_->flush(buffer);
}

std::size_t ResamplerState::chunk_size() const { return resampler_ ? resampler_->chunk_size() : 0; }

// Sends the newest level bars from its own thread, so the audio thread never emits.
class LevelPublisher {
public:
    explicit LevelPublisher(events::Emitter& emitter) : emitter_(emitter), thread_([this] { run(); }) {}

    ~LevelPublisher() {
        stopping_.store(true);
        wake();
        thread_.join();
    }

    // Audio thread: never waits; a level that finds the slot busy is skipped.
    void publish(const float* samples, std::size_t count) {
        std::unique_lock lock(slot_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        bars_.fill(0.0f);
        fill_bars(samples, count, bars_.data(), bar_count);
        lock.unlock();
        wake();
    }

private:
    // Releases the semaphore only when the thread has taken the last release, so it never
    // goes past one; levels published meanwhile are sent once, as the newest.
    void wake() {
        if (!pending_.exchange(true)) wake_.release();
    }

    void run() {
        for (;;) {
            wake_.acquire();
            pending_.store(false);  // before the stop test: a stop that found it set and did not wake is seen there
            if (stopping_.load()) return;
            state::AmplitudeData data;
            {
                std::lock_guard lock(slot_mutex_);
                data.bars.assign(bars_.begin(), bars_.end());
            }
            emitter_.emit("amplitude-data", state::to_json(data));
        }
    }

    events::Emitter& emitter_;
    std::mutex slot_mutex_;
    std::array<float, bar_count> bars_{};
    std::binary_semaphore wake_{0};
    std::atomic<bool> pending_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

namespace {

// Everything the data callback needs, owned by the callback for the life of the stream.
struct CaptureContext {
    Flag active;
    platform::SampleFormat format;
    std::uint16_t channels;
    std::shared_ptr<RecordingBuffer> buffer;
    std::shared_ptr<Resampler> resampler;
    std::unique_ptr<LevelPublisher> levels;  // sends until the stream drops this context
    std::uint32_t level_interval;
    std::uint32_t frame_counter = 0;
    std::vector<float> converted;
    std::vector<float> mono;

    void on_block(const void* data, std::size_t frames) {
        if (!active->load(std::memory_order_relaxed)) return;
        const std::size_t count = frames * channels;
        if (converted.size() < count) converted.resize(count);
        if (mono.size() < frames) mono.resize(frames);
        convert_samples(format, data, count, converted.data());
        const std::size_t mono_frames = downmix(converted.data(), count);
        if (resampler) {
            resampler->push(mono.data(), mono_frames, *buffer);
        } else {
            append(*buffer, mono.data(), mono_frames);
        }
        update_levels(mono_frames);
    }

    std::size_t downmix(const float* in, std::size_t count) {
        if (channels <= 1) {
            std::copy_n(in, count, mono.begin());
            return count;
        }
        const std::size_t frames = (count + channels - 1) / channels;
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels && f * channels + c < count; ++c) sum += in[f * channels + c];
            mono[f] = sum / channels;
        }
        return frames;
    }

    void update_levels(std::size_t mono_frames) {
        frame_counter += static_cast<std::uint32_t>(mono_frames);
        if (frame_counter < level_interval) return;
        frame_counter = 0;
        std::lock_guard lock(buffer->mutex);
        levels->publish(buffer->samples.data(), buffer->samples.size());
    }
};

}  // namespace

std::vector<state::AudioDevice> list_devices(platform::AudioBackend& backend) {
    std::vector<state::AudioDevice> out;
    if (backend.default_input_device()) out.push_back({"Default", "default"});
    auto devices = backend.input_devices();
    if (!devices) return out;
    for (const auto& device : *devices) {
        if (device.name) out.push_back({*device.name, *device.name});
    }
    return out;
}

Result<platform::InputDevice> resolve_device(platform::AudioBackend& backend, const std::string& id) {
    if (id == "default") {
        if (auto device = backend.default_input_device()) return *device;
        return fail("No default input device");
    }
    auto devices = backend.input_devices();
    if (!devices) return fail("Failed to enumerate devices: " + devices.error());
    for (const auto& device : *devices) {
        if (device.name && *device.name == id) return device;
    }
    return fail("Device not found: " + id);
}

Result<Capture> start_capture(platform::AudioBackend& backend, const std::string& device_id,
                              std::shared_ptr<RecordingBuffer> buffer, events::Emitter& emitter) {
    auto device = resolve_device(backend, device_id);
    if (!device) return fail(device.error());
    auto config = backend.default_input_config(*device);
    if (!config) return fail("No input config: " + config.error());
    const bool resample = config->sample_rate != target_rate;
    log::info(target, "Audio capture: device='{}', rate={}Hz, channels={}, format={}, resample={}",
              device->name.value_or("unknown"), config->sample_rate, config->channels, config->format_name,
              resample);

    std::shared_ptr<Resampler> resampler;
    if (resample) {
        auto made = Resampler::create(config->sample_rate);
        if (!made) return fail(made.error());
        resampler = *made;
    }
    if (config->format == platform::SampleFormat::Other) {
        return fail("Unsupported sample format: " + config->format_name);
    }
    {
        std::lock_guard lock(buffer->mutex);
        buffer->samples.reserve(reserved_samples);
    }

    Capture capture{nullptr, std::make_shared<StreamError>(), std::make_shared<std::atomic<bool>>(true),
                    ResamplerState(resampler)};
    auto context = std::make_shared<CaptureContext>(CaptureContext{
        capture.active, config->format, config->channels, buffer, resampler,
        std::make_unique<LevelPublisher>(emitter),
        config->sample_rate / 60, 0, std::vector<float>(8192 * std::max<std::uint16_t>(config->channels, 1)),
        std::vector<float>(8192)});
    auto stream = backend.build_input_stream(
        *device, *config, [context](const void* data, std::size_t frames) { context->on_block(data, frames); },
        // Audio thread: no logging here; the stop logs the error.
        [error = capture.error](const std::string& text) { error->report(text); });
    if (!stream) return fail("Failed to build stream: " + stream.error());
    if (auto started = (*stream)->start(); !started) return fail("Failed to start stream: " + started.error());
    capture.stream = std::move(*stream);
    return capture;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0;
    for (const float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> compute_amplitude_bars(const float* samples, std::size_t count, std::size_t bars) {
    std::vector<float> out(bars, 0.0f);
    fill_bars(samples, count, out.data(), bars);
    return out;
}

float input_level(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0f;
    const std::size_t n = std::min<std::size_t>(1600, samples.size());
    return static_cast<float>(std::min(5.0 * rms(std::span(samples).last(n)), 1.0));
}

namespace {

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Result<std::string> encode_wav(const std::vector<float>& samples, std::uint32_t sample_rate) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // integer PCM
    put_u16(out, 1);  // mono
    put_u32(out, sample_rate);
    put_u32(out, sample_rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (const float x : samples) {
        const double scaled = std::clamp(static_cast<double>(x) * 32767.0, -32768.0, 32767.0);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return out;
}

void convert_samples(platform::SampleFormat format, const void* in, std::size_t count, float* out) {
    switch (format) {
        case platform::SampleFormat::I16: {
            const auto* s = static_cast<const std::int16_t*>(in);
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(s[i]) / 32767.0f;
            break;
        }
        case platform::SampleFormat::U16: {
            const auto* s = static_cast<const std::uint16_t*>(in);
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(s[i]) / 65535.0f * 2.0f - 1.0f;
            break;
        }
        case platform::SampleFormat::F32:
            std::memcpy(out, in, count * sizeof(float));
            break;
        case platform::SampleFormat::Other:
            std::fill_n(out, count, 0.0f);
            break;
    }
}

}  // namespace app_lib::audio
