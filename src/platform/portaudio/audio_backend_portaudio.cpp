// Audio through PortAudio (capture, playback); WAV decoding with libsndfile, opened at the first
// sound played.

#include <algorithm>
#include <cstring>

#include <portaudio.h>
#include <sndfile.h>

#include "base/mutex.h"
#include "base/shared_library.h"
#include "platform/audio_backend.h"

namespace app_lib::platform {
namespace {

std::string pa_error(PaError code) { return Pa_GetErrorText(code); }

// What ALSA and JACK print while PortAudio probes their devices (dozens of lines on the terminal on
// a machine without a JACK server or with ALSA plugins that have no device) is dropped: PortAudio
// reports a failure that matters as its own error. The libraries are PortAudio's, so their
// functions are looked up only in a library already loaded.
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void drop_jack_message(const char*) {}

// The function `name` of `library` if PortAudio has loaded that library, else null.
template <class Fn>
Fn* loaded_function(const char* library, const char* name) {
    auto found = shared_library::loaded(library);
    Fn* function = nullptr;
    if (found) (void)shared_library::take(*found, name, function);
    return function;
}

// Has to run before Pa_Initialize, whose device probing produces the messages. A library that is
// not loaded is skipped.
void quiet_audio_libraries() {
    using AlsaHandler = void(const char*, int, const char*, int, const char*, ...);
    using JackHandler = void(const char*);
    if (auto* set = loaded_function<int(AlsaHandler*)>("libasound.so.2", "snd_lib_error_set_handler")) {
        set(drop_alsa_message);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto* set = loaded_function<void(JackHandler*)>("libjack.so.0", name)) set(drop_jack_message);
    }
}

// PortAudio's API (not its callbacks) is used from one thread at a time. Its calls wait (the first
// probes every device; a stream's stop waits for its callback), so the lock orders waits.
Mutex& pa_mutex() {
    // Built at the first call, which C++ makes thread-safe, and shared by the backend and its
    // input streams.
    static Mutex mutex{Mutex::Hold::AcrossWaits};
    return mutex;
}

// One capture stream. PortAudio keeps a pointer to this object from open() on, so it must stay at
// one address until it is destroyed. The order is open, start, destroy.
class PortAudioInputStream final : public InputStream {
public:
    PortAudioInputStream(InputDataCallback on_data, InputErrorCallback on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PortAudioInputStream() override {
        // Null when open() was never called or failed; there is nothing to stop then.
        if (stream_ == nullptr) return;
        // The stop waits for a running callback. If the caller held a lock which that callback
        // wants, neither could go on. The check stands before pa_mutex is taken, so it concerns
        // the caller's locks.
        assert_no_lock_held("an audio stream's stop while a lock is held");
        MutexLock lock(pa_mutex());
        Pa_StopStream(stream_);  // returns once no callback runs
        Pa_CloseStream(stream_);
    }

    // Samples are requested as interleaved 32-bit floats whatever config.format says; only the
    // channel count and rate are read from config.
    Status open(const InputDevice& device, const InputConfig& config) REQUIRES(pa_mutex()) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
        if (info == nullptr) return fail("device is gone");
        PaStreamParameters params{};
        params.device = device.index;
        params.channelCount = config.channels;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = info->defaultLowInputLatency;
        const PaError err = Pa_OpenStream(&stream_, &params, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                          paNoFlag, &PortAudioInputStream::callback, this);
        if (err != paNoError) {
            // Keeps the destructor from stopping and closing a stream that was never opened.
            stream_ = nullptr;
            return fail(pa_error(err));
        }
        return {};
    }

    // Data callbacks can begin before this returns. After a failure the stream is still open, and
    // the destructor closes it.
    Status start() override {
        MutexLock lock(pa_mutex());
        const PaError err = Pa_StartStream(stream_);
        if (err != paNoError) return fail(pa_error(err));
        return {};
    }

private:
    // Runs on PortAudio's own thread and must not take pa_mutex: the destructor holds it while
    // waiting for this to finish. The frame count is per channel, so 512 stereo frames are 1024
    // floats.
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* self_ptr) {
        auto* self = static_cast<PortAudioInputStream*>(self_ptr);
        // Overflows tend to come in runs, so only the first one in the stream's life is reported.
        // The flag is touched only here and needs no lock.
        if ((flags & paInputOverflow) != 0 && !self->reported_overflow_) {
            self->reported_overflow_ = true;
            self->on_error_("input overflow");
        }
        if (input != nullptr) self->on_data_(input, frames);
        return paContinue;
    }

    InputDataCallback on_data_;
    InputErrorCallback on_error_;
    PaStream* stream_ = nullptr;
    bool reported_overflow_ = false;
};

// A read position over bytes it does not own; they must outlive the decoding. The offset stays
// between 0 and the size, which seek and read both rely on.
struct MemoryFile {
    std::string_view bytes;
    sf_count_t offset = 0;
};

// File callbacks that let libsndfile read from memory. The user pointer is the MemoryFile given to
// open_virtual.
SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t {
        return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(user);
        const auto size = static_cast<sf_count_t>(f->bytes.size());
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->offset : size;
        // Clamped so that read never computes a negative count. With 100 bytes and the offset at
        // 40, SEEK_CUR by 10 lands on 50, and SEEK_END by -200 lands on 0.
        f->offset = std::clamp<sf_count_t>(base + offset, 0, size);
        return f->offset;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        auto* f = static_cast<MemoryFile*>(user);
        // Gives what is left when less than the request remains: 16 bytes asked at offset 40 of 44
        // return 4, and at the end 0.
        const sf_count_t n = std::min<sf_count_t>(count, static_cast<sf_count_t>(f->bytes.size()) - f->offset);
        std::memcpy(ptr, f->bytes.data() + f->offset, static_cast<std::size_t>(n));
        f->offset += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return static_cast<MemoryFile*>(user)->offset; };
    return io;
}

// Samples are interleaved, so their number is frames times channels.
struct DecodedSound {
    std::vector<float> samples;
    int channels = 0;
    int rate = 0;
};

// libsndfile's functions, from the library opened at the first sound rather than at the program's
// start (it needs the libraries of every format it reads).
struct Sndfile {
    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_readf_float) readf_float = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
};

Status take_sndfile(const shared_library::Library& library, Sndfile& f) {
    using shared_library::take;
    return shared_library::all_taken({
        take(library, "sf_open_virtual", f.open_virtual),
        take(library, "sf_readf_float", f.readf_float),
        take(library, "sf_close", f.close),
        take(library, "sf_strerror", f.strerror),
    });
}

Result<DecodedSound> decode_wav(std::string_view bytes) {
    // If the library cannot be loaded, only decoding fails; capture does not depend on it.
    const Result<Sndfile>& sndfile = shared_library::functions(BRANSEL_SNDFILE_LIBRARY, take_sndfile);
    if (!sndfile) return fail("Decode error: " + sndfile.error());
    MemoryFile file{bytes};
    SF_VIRTUAL_IO io = memory_io();
    SF_INFO info{};
    SNDFILE* sf = sndfile->open_virtual(&io, SFM_READ, &info, &file);
    // A failed open leaves no handle to ask, so libsndfile is asked with null for the error of the
    // last open.
    if (sf == nullptr) return fail(std::string("Decode error: ") + sndfile->strerror(nullptr));
    DecodedSound sound{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)), info.channels,
                       info.samplerate};
    const sf_count_t read = sndfile->readf_float(sf, sound.samples.data(), info.frames);
    sndfile->close(sf);
    // The buffer was sized from the header, but fewer frames may decode. A stereo file announcing
    // 1000 frames that yields 900 shrinks from 2000 floats to 1800, so no silent tail is played.
    sound.samples.resize(static_cast<std::size_t>(read * info.channels));
    return sound;
}

// Initialises PortAudio lazily: the methods that need it call initialise() under pa_mutex first.
// Input streams must be destroyed before the backend, because Pa_Terminate closes those still
// open.
class PortAudioBackend final : public AudioBackend {
public:
    ~PortAudioBackend() override {
        MutexLock lock(pa_mutex());
        // Pa_Terminate may only answer a successful Pa_Initialize.
        if (initialised_) Pa_Terminate();
    }

    std::optional<InputDevice> default_input_device() override {
        MutexLock lock(pa_mutex());
        // A failed initialisation and a missing device look the same to the caller here;
        // input_devices() tells them apart.
        if (!initialise()) return std::nullopt;
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return std::nullopt;
        return describe(index);
    }

    Result<std::vector<InputDevice>> input_devices() override {
        MutexLock lock(pa_mutex());
        if (!initialise()) return fail("the audio system could not be initialised");
        const PaDeviceIndex count = Pa_GetDeviceCount();
        // PortAudio returns an error code as a negative count.
        if (count < 0) return fail(pa_error(count));
        std::vector<InputDevice> out;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // Leaves out output-only devices. The PortAudio index is kept, not the position in the
            // list, so indices can have gaps.
            if (info != nullptr && info->maxInputChannels > 0) out.push_back(describe(i));
        }
        return out;
    }

    Result<InputConfig> default_input_config(const InputDevice& device) override {
        MutexLock lock(pa_mutex());
        // Initialises before asking, since device information exists only afterwards; an index out
        // of range gives null.
        const PaDeviceInfo* info = initialise() ? Pa_GetDeviceInfo(device.index) : nullptr;
        if (info == nullptr || info->maxInputChannels <= 0) return fail("the device has no input");
        InputConfig config;
        config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        // Sound servers announce many virtual channels; speech needs at most a stereo pair.
        config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
        config.format = SampleFormat::F32;
        config.format_name = "F32";
        return config;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                            InputDataCallback on_data,
                                                            InputErrorCallback on_error) override {
        // Created on the heap before opening because open() registers its address with PortAudio.
        // The stream is returned stopped; the caller starts it.
        auto stream = std::make_unique<PortAudioInputStream>(std::move(on_data), std::move(on_error));
        MutexLock lock(pa_mutex());
        if (!initialise()) return fail("the audio system could not be initialised");
        if (auto opened = stream->open(device, config); !opened) return fail(opened.error());
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    // Blocks until the sound has played. The lock is taken in separate stretches so that decoding
    // and writing do not hold up other audio calls.
    Status play_wav(std::string_view wav_bytes) override {
        {
            MutexLock lock(pa_mutex());
            // Checked before decoding, so a machine without an output device does not load
            // libsndfile for nothing.
            if (!initialise() || Pa_GetDefaultOutputDevice() == paNoDevice) {
                return fail("Audio output error: no default output device");
            }
        }
        auto sound = decode_wav(wav_bytes);
        if (!sound) return fail(sound.error());
        PaStream* stream = nullptr;
        {
            MutexLock lock(pa_mutex());
            // A null callback selects PortAudio's blocking mode, which Pa_WriteStream needs.
            const PaError err = Pa_OpenDefaultStream(&stream, 0, sound->channels, paFloat32, sound->rate,
                                                     paFramesPerBufferUnspecified, nullptr, nullptr);
            if (err != paNoError) return fail("Sink error: " + pa_error(err));
            Pa_StartStream(stream);
        }
        // The write counts frames, not samples: 96000 stereo samples are 48000 frames.
        const auto frames =
            static_cast<unsigned long>(sound->samples.size() / static_cast<std::size_t>(sound->channels));
        const PaError written = Pa_WriteStream(stream, sound->samples.data(), frames);
        MutexLock lock(pa_mutex());
        Pa_StopStream(stream);  // drains what is queued
        Pa_CloseStream(stream);
        // An underflow means a gap was heard, not that the data was refused, so it counts as
        // success. The result is examined after the close so that a failed write also releases the
        // stream.
        if (written != paNoError && written != paOutputUnderflowed) return fail("Sink error: " + pa_error(written));
        return {};
    }

private:
    static InputDevice describe(PaDeviceIndex index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        InputDevice device{index, std::nullopt};
        // A device without a name, or one no longer known, keeps its index and has no name.
        if (info != nullptr && info->name != nullptr) device.name = info->name;
        return device;
    }

    // Initialises PortAudio on first use (it probes every device), so start-up does not wait
    // for it.
    bool initialise() REQUIRES(pa_mutex()) {
        if (!tried_) {
            // Set before the attempt, so a failure is remembered and later calls return false at
            // once instead of probing again.
            tried_ = true;
            quiet_audio_libraries();
            initialised_ = Pa_Initialize() == paNoError;
        }
        return initialised_;
    }

    bool tried_ GUARDED_BY(pa_mutex()) = false;
    bool initialised_ GUARDED_BY(pa_mutex()) = false;
};

}  // namespace

// Makes no PortAudio call, so a missing audio system shows only when a method is used.
std::unique_ptr<AudioBackend> create_audio_backend() { return std::make_unique<PortAudioBackend>(); }

}  // namespace app_lib::platform
