/*
 * Turns device audio into 16 kHz mono floats, and serves the buffered samples to level meters and
 * WAV encoding. start_capture opens the device and hands its stream a CaptureContext. Each
 * callback block is converted to float, averaged to mono, resampled if the device rate differs,
 * and appended to a shared RecordingBuffer. A CaptureWorker thread adds buffer memory ahead of the
 * audio thread and emits the level bars, so the callback itself neither locks nor allocates. The
 * two threads meet through atomics: the sample count, the chunk count and a level flag. After the
 * stream is dropped, ResamplerState::flush brings out the resampler's tail before the samples are
 * read.
 */
#include "dictation/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <thread>

#include <soxr.h>

#include "base/log.h"
#include "base/mutex.h"

namespace app_lib::dictation::audio {
namespace {

constexpr std::string_view kAudioLog = "app_lib::audio";
// Frames converted at once by the data callback; longer blocks are taken in pieces.
constexpr std::size_t callback_slice = 8192;
// Chunks a cleared buffer keeps for the next recording (a minute of audio).
constexpr std::size_t kept_chunks = 2;

// Bars over the newest 8000 samples; `out` holds `bars` zeros on entry.
void fill_bars(const float* samples, std::size_t count, float* out, std::size_t bars) {
    // With 8000 samples and 48 bars a segment is 166 samples, so the bars cover 7968 and the
    // newest 32 are left out. With 30 samples the segment is 1: 30 bars are set and the other 18
    // keep the caller's zeros.
    const std::size_t window = std::min<std::size_t>(8000, count);
    if (window == 0 || bars == 0) return;
    const float* start = samples + (count - window);
    const std::size_t segment = std::max<std::size_t>(window / bars, 1);
    for (std::size_t i = 0; i < bars && i * segment < window; ++i) {
        const std::size_t begin = i * segment;
        const std::size_t end = std::min(begin + segment, window);
        // The gain of 12 lifts quiet speech into view: an RMS of 0.05 gives 0.6, and anything from
        // about 0.083 up is a full bar.
        out[i] = static_cast<float>(std::min(12.0 * rms({start + begin, end - begin}), 1.0));
    }
}

}  // namespace

void RecordingBuffer::append(const float* samples, std::size_t count) {
    // Relaxed is enough here: during a capture this thread is the only one that changes size_.
    std::size_t at = size_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in prepare, so a chunk counted here already has its
    // pointer stored. Samples beyond the counted chunks are dropped rather than waited for.
    const std::size_t capacity = ready_chunks_.load(std::memory_order_acquire) * chunk_samples;
    count = std::min(count, capacity > at ? capacity - at : 0);
    while (count > 0) {
        // A block may straddle chunks: at position 479900, 160 samples put 100 at the end of chunk
        // 0 and 60 at the start of chunk 1.
        const std::size_t offset = at % chunk_samples;
        const std::size_t take = std::min(count, chunk_samples - offset);
        std::copy_n(samples, take, chunk(at / chunk_samples) + offset);
        samples += take;
        count -= take;
        at += take;
    }
    // Published last, with release, so a reader that sees the new size also sees the samples below
    // it.
    size_.store(at, std::memory_order_release);
}

void RecordingBuffer::prepare() {
    MutexLock lock(mutex_);
    std::size_t ready = ready_chunks_.load(std::memory_order_relaxed);
    // An empty buffer gets one chunk of 480000 samples, since that exceeds the headroom of 160000.
    // The second is added once the size passes 320000. Growth ends at 21 chunks, which is 630
    // seconds.
    while (ready < max_chunks && ready * chunk_samples < size_.load(std::memory_order_acquire) + headroom) {
        chunks_[ready] = std::make_unique<float[]>(chunk_samples);  // zero-filled: its pages are in memory
        // The count rises only after the chunk's pointer is in place, because the audio thread
        // uses the chunk as soon as it is counted.
        ready_chunks_.store(++ready, std::memory_order_release);
    }
}

std::size_t RecordingBuffer::size() const { return size_.load(std::memory_order_acquire); }

// The caller's lock keeps clear from freeing chunks during the copy. A concurrent append does no
// harm, as it writes only at or beyond the published size and `end` lies within it.
void RecordingBuffer::copy_range(std::size_t begin, std::size_t end, float* out) const {
    while (begin < end) {
        const std::size_t offset = begin % chunk_samples;
        const std::size_t take = std::min(end - begin, chunk_samples - offset);
        out = std::copy_n(chunk(begin / chunk_samples) + offset, take, out);
        begin += take;
    }
}

std::vector<float> RecordingBuffer::copy() const { return last(SIZE_MAX); }

std::vector<float> RecordingBuffer::last(std::size_t count) const {
    MutexLock lock(mutex_);
    // The size is read once, so the range stays fixed while the audio thread goes on appending.
    // The min also makes SIZE_MAX mean the whole buffer.
    const std::size_t end = size();
    const std::size_t begin = end - std::min(count, end);
    std::vector<float> out(end - begin);
    copy_range(begin, end, out.data());
    return out;
}

// The lock is released between the copy and the clear, so a sample appended in between would be
// lost; hence the rule that no capture may be appending.
std::vector<float> RecordingBuffer::take() {
    std::vector<float> out = copy();
    clear();
    return out;
}

void RecordingBuffer::clear() {
    MutexLock lock(mutex_);
    // Kept chunks are not wiped: a size of zero hides their old samples until new ones overwrite
    // them.
    size_.store(0, std::memory_order_release);
    std::size_t ready = ready_chunks_.load(std::memory_order_relaxed);
    while (ready > kept_chunks) {
        // The count drops before the chunk is freed, so ready_chunks_ does not cover a null
        // pointer.
        ready_chunks_.store(--ready, std::memory_order_release);
        chunks_[ready].reset();
    }
}

// Fixed-input-block resampler to 16 kHz (libsoxr), with the input that has not filled a block.
class Resampler {
public:
    // soxr reports failure through `error`, which is checked before the handle gets an owner. The
    // specs ask for float in and out, high quality and a single thread; the channel count is 1
    // because downmixing comes first.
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

    // Audio thread: queue mono input, resample every whole block into `buffer`. A whole block with
    // nothing queued before it is resampled straight from the input.
    void push(const float* mono, std::size_t count, RecordingBuffer& buffer) {
        // Example with a block of 480: a push of 1000 frames resamples two blocks in place and
        // queues 40. The next 1000 first give 440 to complete the queued block, then one block
        // goes straight through and 80 are queued.
        while (count > 0) {
            const float* block = mono;
            if (pending_count_ > 0 || count < chunk_) {
                const std::size_t take = std::min(count, chunk_ - pending_count_);
                std::copy_n(mono, take, pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_));
                pending_count_ += take;
                mono += take;
                count -= take;
                // The input ran out before the block was full, so the loop ends here and the
                // frames wait for the next push or the flush.
                if (pending_count_ < chunk_) continue;
                block = pending_.data();
                // Resetting the count before run_block is fine: `block` still points at the queued
                // data, which is not overwritten until a later pass of the loop.
                pending_count_ = 0;
            } else {
                mono += chunk_;
                count -= chunk_;
            }
            input_frames_ += chunk_;
            run_block(block, false, buffer, SIZE_MAX);
        }
    }

    void flush(RecordingBuffer& buffer) {
        const std::size_t n = pending_count_;
        pending_count_ = 0;
        input_frames_ += n;
        // Output that belongs to real input only: the padding's share is dropped. Without pending
        // input the filter still holds its delay's worth of the last blocks.
        const auto expected =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(input_frames_) * target_rate / input_rate_));
        // The limit is the output due for all real input minus what was already produced. At 48
        // kHz, 1000 input frames are due 333 samples; if 300 came out earlier, at most 33 are
        // appended now.
        const std::size_t limit = expected > output_frames_ ? expected - output_frames_ : 0;
        if (limit == 0) return;
        log::info(kAudioLog, "Flushing {} resampler samples (chunk_size={})", n, chunk_);
        // run_block feeds chunk_ frames every time, so the rest of the block is overwritten with
        // silence; it may still hold frames from an earlier block.
        std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(n), pending_.end(), 0.0f);
        const std::size_t kept = run_block(pending_.data(), true, buffer, limit);
        if (!broken_) log::info(kAudioLog, "Flushed resampler: {} input → {} output samples", n, kept);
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
        // After a soxr error every later block is skipped. The failure is kept as a flag because
        // this usually runs on the audio thread, which must not log.
        if (broken_) return 0;
        std::size_t appended = 0;
        const float* in = block;
        std::size_t in_left = chunk_;
        for (;;) {
            std::size_t used = 0;
            std::size_t produced = 0;
            // soxr may take only part of the input, so the loop passes on the rest. A null input
            // tells it that the input has ended, and it then gives out what the filter still
            // holds.
            const soxr_error_t error =
                soxr_process(soxr_, in, in_left, &used, output_.data(), output_.size(), &produced);
            if (error != nullptr) {
                broken_ = true;
                return appended;
            }
            const std::size_t keep = std::min(produced, limit - appended);
            if (keep > 0) buffer.append(output_.data(), keep);
            appended += keep;
            // Counts everything produced, including samples cut by the limit, because flush
            // compares this total with the output due.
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
    // Only the caller that moves the state from empty to writing may touch the text. Later or
    // simultaneous reports return at once, which keeps the first error without a lock.
    if (!state_.compare_exchange_strong(expected, writing, std::memory_order_acq_rel)) return;
    // Longer messages are cut to the 256 bytes of the fixed array, as allocating is not allowed
    // here.
    length_ = std::min(text.size(), text_.size());
    std::copy_n(text.data(), length_, text_.data());
    state_.store(written, std::memory_order_release);
}

std::optional<std::string> StreamError::text() const {
    // A report still being written counts as none. The acquire pairs with the final store in
    // report, so the text and length are complete when read.
    if (state_.load(std::memory_order_acquire) != written) return std::nullopt;
    return std::string(text_.data(), length_);
}

void ResamplerState::flush(RecordingBuffer& buffer) const {
    if (resampler_) resampler_->flush(buffer);
}

std::size_t ResamplerState::chunk_size() const { return resampler_ ? resampler_->chunk_size() : 0; }

// The capture's helper thread: every tick it adds buffer chunks ahead of the audio thread and
// sends the level bars when the audio thread marked them due. The audio thread only sets a flag:
// it never waits, allocates or makes a system call.
class CaptureWorker {
public:
    static constexpr std::chrono::milliseconds tick{16};

    CaptureWorker(events::Emitter& emitter, std::shared_ptr<RecordingBuffer> buffer)
        : emitter_(emitter), buffer_(std::move(buffer)), thread_([this] { run(); }) {}

    ~CaptureWorker() {
        {
            // Set under the lock so that the worker cannot check the flag, miss the change and
            // then sleep through the notification.
            MutexLock lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_one();
        // The join ensures that no level event uses the emitter after the destructor returns.
        thread_.join();
    }

    // Audio thread.
    void level_due() { level_due_.store(true, std::memory_order_relaxed); }

private:
    void run() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        // Returns false on each 16 ms timeout, which runs one round of work, and true once
        // stopping_ is set, which ends the thread.
        while (!mutex_.wait_for(stopped_, tick, [this]() REQUIRES(mutex_) { return stopping_; })) {
            // The lock guards only stopping_; it is let go while buffer memory is allocated and
            // events are sent.
            lock.unlock();
            buffer_->prepare();
            // The exchange clears the mark as it reads it, so several marks within one tick give
            // one event. Relaxed order suffices because the samples are published through the
            // buffer's own size.
            if (level_due_.exchange(false, std::memory_order_relaxed)) send_levels();
            lock.lock();
        }
    }

    void send_levels() {
        // Half a second at 16 kHz, the same window that fill_bars looks at.
        const std::vector<float> newest = buffer_->last(8000);
        store::state::AmplitudeData data;
        data.bars = compute_amplitude_bars(newest, bar_count);
        emitter_.emit(events::Event::AmplitudeData, store::state::to_json(data));
    }

    events::Emitter& emitter_;
    std::shared_ptr<RecordingBuffer> buffer_;
    std::atomic<bool> level_due_{false};
    Mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    // Declared last because the thread starts in the initializer list and uses the other members,
    // which must be constructed by then.
    std::thread thread_;
};

namespace {

// Everything the data callback needs, owned by the callback for the life of the stream. The
// callback takes no lock and allocates nothing.
struct CaptureContext {
    Flag active;
    platform::SampleFormat format;
    std::uint16_t channels;
    std::shared_ptr<RecordingBuffer> buffer;
    std::shared_ptr<Resampler> resampler;
    std::unique_ptr<CaptureWorker> worker;  // runs until the stream drops this context
    // Device frames between level marks, counted before resampling: a sixtieth of a second, such
    // as 800 at 48 kHz.
    std::uint32_t level_interval;
    std::uint32_t frame_counter = 0;
    // Sized from `channels`, which must therefore be declared earlier. One slice of interleaved
    // samples fits, so on_block need not allocate.
    std::vector<float> converted = std::vector<float>(callback_slice * std::max<std::uint16_t>(channels, 1));
    std::vector<float> mono = std::vector<float>(callback_slice);

    void on_block(const void* data, std::size_t frames) {
        // The acquire pairs with the release that sets the flag, so whatever the activating thread
        // did to the buffer beforehand is visible here.
        if (!active->load(std::memory_order_acquire)) return;
        // I16 and U16 both take two bytes; start_capture has already refused any format other than
        // these and F32.
        const std::size_t sample_bytes = format == platform::SampleFormat::F32 ? sizeof(float) : sizeof(std::int16_t);
        const auto* bytes = static_cast<const unsigned char*>(data);
        // A block of 20000 frames is handled as 8192, 8192 and 3616, so it fits the fixed scratch
        // vectors whatever size the device delivers.
        for (std::size_t done = 0; done < frames; done += callback_slice) {
            const std::size_t count = std::min(callback_slice, frames - done) * channels;
            const unsigned char* slice = bytes + done * channels * sample_bytes;
            const float* samples = reinterpret_cast<const float*>(slice);
            // Float input is read in place; only integer formats go through `converted`.
            if (format != platform::SampleFormat::F32) {
                convert_samples(format, slice, count, converted.data());
                samples = converted.data();
            }
            const std::size_t mono_frames = downmix(samples, count);
            if (resampler) {
                resampler->push(mono.data(), mono_frames, *buffer);
            } else {
                buffer->append(mono.data(), mono_frames);
            }
            update_levels(mono_frames);
        }
    }

    // Fills `mono` with the average of each frame's channels and returns the frame count, so 0.2
    // and 0.6 become 0.4. Averaging instead of summing keeps full-scale input within range.
    std::size_t downmix(const float* in, std::size_t count) {
        if (channels <= 1) {
            std::copy_n(in, count, mono.begin());
            return count;
        }
        // `count` holds whole frames.
        const std::size_t frames = count / channels;
        if (channels == 2) {
            for (std::size_t f = 0; f < frames; ++f) mono[f] = (in[2 * f] + in[2 * f + 1]) / 2;
            return frames;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += in[f * channels + c];
            mono[f] = sum / static_cast<float>(channels);
        }
        return frames;
    }

    void update_levels(std::size_t mono_frames) {
        frame_counter += static_cast<std::uint32_t>(mono_frames);
        if (frame_counter < level_interval) return;
        // The surplus is not carried over. With an interval of 800 and blocks of 512 frames, every
        // second block marks the levels as due.
        frame_counter = 0;
        worker->level_due();
    }
};

}  // namespace

// The name doubles as the id that resolve_device looks up, so devices without a name are left out.
// If enumeration fails, the list still offers the default entry when there is one.
std::vector<store::state::AudioDevice> list_devices(platform::AudioBackend& backend) {
    std::vector<store::state::AudioDevice> out;
    if (backend.default_input_device()) out.push_back({"Default", "default"});
    auto devices = backend.input_devices();
    if (!devices) return out;
    for (const auto& device : *devices) {
        if (device.name) out.push_back({*device.name, *device.name});
    }
    return out;
}

namespace {

tl::unexpected<CaptureFailure> no_device(std::string text) {
    return tl::unexpected(CaptureFailure{CaptureError::NoDevice, std::move(text)});
}

tl::unexpected<CaptureFailure> capture_failed(std::string text) {
    return tl::unexpected(CaptureFailure{CaptureError::Failed, std::move(text)});
}

}  // namespace

// An absent device is reported as NoDevice, while a failed enumeration is Failed, so callers can
// tell the two apart. If several devices share a name, the first one listed is taken.
tl::expected<platform::InputDevice, CaptureFailure> resolve_device(platform::AudioBackend& backend,
                                                                   const std::string& id) {
    if (id == "default") {
        if (auto device = backend.default_input_device()) return *device;
        return no_device("No default input device");
    }
    auto devices = backend.input_devices();
    if (!devices) return capture_failed("Failed to enumerate devices: " + devices.error());
    for (const auto& device : *devices) {
        if (device.name && *device.name == id) return device;
    }
    return no_device("Device not found: " + id);
}

tl::expected<Capture, CaptureFailure> start_capture(platform::AudioBackend& backend, const std::string& device_id,
                                                    const std::shared_ptr<RecordingBuffer>& buffer,
                                                    events::Emitter& emitter, bool active) {
    auto device = resolve_device(backend, device_id);
    if (!device) return tl::unexpected(device.error());
    auto config = backend.default_input_config(*device);
    if (!config) return capture_failed("No input config: " + config.error());
    const bool resample = config->sample_rate != target_rate;
    log::info(kAudioLog, "Audio capture: device='{}', rate={}Hz, channels={}, format={}, resample={}",
              device->name.value_or("unknown"), config->sample_rate, config->channels, config->format_name, resample);

    std::shared_ptr<Resampler> resampler;
    if (resample) {
        auto made = Resampler::create(config->sample_rate);
        if (!made) return capture_failed(made.error());
        resampler = *made;
    }
    if (config->format == platform::SampleFormat::Other) {
        return capture_failed("Unsupported sample format: " + config->format_name);
    }
    // Done before the stream starts, since the first callback can only append into chunks that
    // already exist.
    buffer->prepare();

    // The error slot and the active flag are shared with the callbacks, so both remain readable
    // after the stream is gone.
    Capture capture{nullptr, std::make_shared<StreamError>(), std::make_shared<std::atomic<bool>>(active),
                    ResamplerState(resampler)};
    // Constructing the context also starts its worker thread. The shared pointer lets the callback
    // lambda be copied although the context owns a unique_ptr; if a later step fails, dropping the
    // last reference joins the worker.
    auto context = std::make_shared<CaptureContext>(
        CaptureContext{capture.active, config->format, config->channels, buffer, resampler,
                       std::make_unique<CaptureWorker>(emitter, buffer), config->sample_rate / 60});
    auto stream = backend.build_input_stream(
        *device, *config, [context](const void* data, std::size_t frames) { context->on_block(data, frames); },
        // Audio thread: no logging here; the stop logs the error.
        [error = capture.error](const std::string& text) { error->report(text); });
    if (!stream) return capture_failed("Failed to build stream: " + stream.error());
    if (auto started = (*stream)->start(); !started)
        return capture_failed("Failed to start stream: " + started.error());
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
    // The vector was created with zeros, which fill_bars relies on for bars it does not reach.
    fill_bars(samples, count, out.data(), bars);
    return out;
}

float input_level(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0f;
    const std::size_t n = std::min<std::size_t>(1600, samples.size());
    // An RMS of 0.1 reads as 0.5, and from 0.2 up the level stays at 1.
    return static_cast<float>(std::min(5.0 * rms(std::span(samples).last(n)), 1.0));
}

namespace {

// Writes the low byte first, as WAV requires, whatever the host's byte order: 0x1234 becomes 34
// 12.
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
    // The RIFF size leaves out its own 8-byte header: 4 bytes of WAVE, 24 of format chunk and 8 of
    // data header make 36. One second at 16 kHz has 32000 data bytes, so 32036 is written.
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // integer PCM
    put_u16(out, 1);  // mono
    put_u32(out, sample_rate);
    // Bytes per second, then bytes per frame and bits per sample; with one 16-bit channel a frame
    // is 2 bytes.
    put_u32(out, sample_rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (const float x : samples) {
        // Clamping comes before the cast because converting an out-of-range double to int16 is
        // undefined. The cast truncates: 0.5 scales to 16383.5 and is stored as 16383.
        const double scaled = std::clamp(static_cast<double>(x) * 32767.0, -32768.0, 32767.0);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return out;
}

void convert_samples(platform::SampleFormat format, const void* in, std::size_t count, float* out) {
    switch (format) {
        case platform::SampleFormat::I16: {
            const auto* s = static_cast<const std::int16_t*>(in);
            // Dividing by 32767 maps the highest sample to exactly 1.0; the lowest, -32768, lands
            // just below -1.0.
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(s[i]) / 32767.0f;
            break;
        }
        case platform::SampleFormat::U16: {
            const auto* s = static_cast<const std::uint16_t*>(in);
            // Unsigned samples are centred on the middle of their range: 0 becomes -1.0, 65535
            // becomes 1.0 and 32768 is almost 0.
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(s[i]) / 65535.0f * 2.0f - 1.0f;
            break;
        }
        case platform::SampleFormat::F32: std::memcpy(out, in, count * sizeof(float)); break;
        // An unknown layout cannot be interpreted, so the output is silence instead of stale
        // scratch data.
        case platform::SampleFormat::Other: std::fill_n(out, count, 0.0f); break;
    }
}

}  // namespace app_lib::dictation::audio
