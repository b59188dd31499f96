// The capture path (conversion, down-mix, resampling to 16 kHz, appending, level bars) for one
// dictation of 48 kHz stereo audio, delivered in 10 ms blocks as a device would, from the start of
// the capture to the samples taken at the stop; beside libsoxr alone on the same audio and a plain
// copy of it. Each run measures the three in turn, so the ratios come from the same moments.
// Usage: bench_capture_bench [seconds-per-dictation]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <soxr.h>

#include "base/log.h"
#include "commands/recording.h"
#include "fakes/command_context.h"
#include "fakes/fake_audio_backend.h"
#include "fakes/fake_clipboard.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace app_lib;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
// 48000 / 100 = 480 frames, which is 960 floats of interleaved stereo.
constexpr std::size_t kBlockFrames = kRate / 100;
constexpr int kRuns = 15;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value because it sorts it. The list must not be empty; with 15 runs the
// result is the element at index 7.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A 220 Hz tone whose amplitude swings between 0 and 0.3 three times a second. The right channel
// is 0.8 of the left, so a down-mix has two different channels to combine.
std::vector<float> stereo_speech_like(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> out(frames * kChannels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        const auto x =
            static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
        out[f * kChannels] = x;
        out[f * kChannels + 1] = 0.8f * x;
    }
    return out;
}

// Cuts the interleaved audio at frame boundaries: 2 s is 192000 floats, hence 200 blocks of 960.
// The last block is shorter when the length is no multiple of 10 ms.
std::vector<std::vector<float>> blocks_of(const std::vector<float>& audio) {
    std::vector<std::vector<float>> blocks;
    for (std::size_t at = 0; at < audio.size(); at += kBlockFrames * kChannels) {
        const std::size_t end = std::min(audio.size(), at + kBlockFrames * kChannels);
        blocks.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                            audio.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return blocks;
}

// One dictation through the program's start and stop commands' capture steps.
double capture_path(testing::CommandContext& host, fakes::FakeAudioBackend& audio,
                    const std::vector<std::vector<float>>& blocks, std::size_t& produced) {
    // The blocks are delivered back to back, without the 10 ms a device would leave between them,
    // so the time is processing alone.
    const auto start = Clock::now();
    if (!commands::start_recording(host.ctx)) std::abort();
    for (const auto& block : blocks) audio.deliver(block, kChannels);
    (void)commands::stop_capture(*host.ctx.recording);
    produced = commands::take_samples(*host.ctx.recording->buffer).size();
    const double elapsed = ms_since(start);
    // Put back by hand so that the next run starts from Idle again; the time was read before this,
    // so the reset is not measured.
    host.ctx.state->with([&](auto& s) { s.recording_state = store::state::RecordingState::Idle; });
    return elapsed;
}

// The same audio, down-mixed and resampled by libsoxr alone (one resampler per dictation).
double soxr_alone(const std::vector<std::vector<float>>& blocks, std::vector<float>& mono, std::vector<float>& out) {
    // Creating and deleting the resampler falls inside the measured time, as a dictation's start
    // and stop do in the capture path.
    const auto start = Clock::now();
    soxr_error_t error = nullptr;
    // Float samples in and out, so no sample format conversion is added to libsoxr's share.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t soxr = soxr_create(kRate, 16000, 1, &error, &io, &quality, &runtime);
    std::size_t written = 0;
    for (const auto& block : blocks) {
        const std::size_t frames = block.size() / kChannels;
        // Left 0.30 and right 0.24 give 0.27. The buffer holds one block of 480 frames, the
        // largest that blocks_of makes.
        for (std::size_t f = 0; f < frames; ++f) mono[f] = (block[2 * f] + block[2 * f + 1]) / 2;
        std::size_t used = 0, done = 0;
        // The output goes behind what earlier blocks produced, with the space left as the limit; a
        // block may yield more or fewer samples than its share because the filter holds some back.
        soxr_process(soxr, mono.data(), frames, &used, out.data() + written, out.size() - written, &done);
        written += done;
    }
    std::size_t done = 0;
    // A null input tells libsoxr that the audio has ended, which makes it give out the samples
    // still held in its filter. Without this call the end of the dictation would be missing from
    // the work compared.
    soxr_process(soxr, nullptr, 0, nullptr, out.data() + written, out.size() - written, &done);
    soxr_delete(soxr);
    return ms_since(start);
}

// The lower bound for the comparison: moves the stereo floats and nothing else. The output must
// have room for the sum of the blocks, since nothing here checks it.
double plain_copy(const std::vector<std::vector<float>>& blocks, std::vector<float>& out) {
    const auto start = Clock::now();
    std::size_t at = 0;
    for (const auto& block : blocks) {
        std::memcpy(out.data() + at, block.data(), block.size() * sizeof(float));
        at += block.size();
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const auto blocks = blocks_of(stereo_speech_like(seconds));
    testing::TempDir dir;
    (void)log::init(dir.path() / "logs");

    // The command context takes this state over by move, so sign-in and language have to be set
    // before it is built.
    store::state::AppState initial = testing::fresh_state();
    initial.auth.status = store::state::AuthStatus::Authenticated;
    initial.settings.language = "gujarati";  // no recognizer needed to start
    testing::CommandContext host(std::move(initial));
    auto audio = std::make_shared<fakes::FakeAudioBackend>();
    audio->devices.push_back({"Mic", fakes::config(kRate, kChannels)});
    audio->default_index = 0;
    host.platform.audio = audio;
    // A start reads the clipboard ahead of the paste.
    host.platform.clipboard = std::make_shared<fakes::FakeClipboard>();

    // The buffers are allocated once, outside the measured times. For 2 s, the resampled one has
    // 32000 + 1024 places, the extra being slack over the exact length; the copy's counts the last
    // block as full, so it is never too small.
    std::vector<float> mono(kBlockFrames), resampled(static_cast<std::size_t>(seconds * 16000) + 1024),
        copied(blocks.size() * kBlockFrames * kChannels);
    std::vector<double> capture_ms, soxr_ms, copy_ms;
    std::size_t produced = 0;
    // The host and the fake device are shared by the runs, which is why capture_path has to leave
    // the state as it found it.
    for (int run = 0; run < kRuns; ++run) {
        capture_ms.push_back(capture_path(host, *audio, blocks, produced));
        soxr_ms.push_back(soxr_alone(blocks, mono, resampled));
        copy_ms.push_back(plain_copy(blocks, copied));
    }
    // Divided by the length of the audio, so runs with different lengths compare: a median of 6 ms
    // for 2 s is printed as 3 ms.
    const double capture = median(capture_ms) / seconds, soxr = median(soxr_ms) / seconds,
                 copy = median(copy_ms) / seconds;
    std::printf(
        "capture of %.1f s of 48 kHz stereo in 10 ms blocks, per second of audio, median of %d alternating runs\n",
        seconds, kRuns);
    // The sample count is that of the last run, as each run overwrites it.
    std::printf("  capture path   %8.3f ms (%zu samples at 16 kHz)\n", capture, produced);
    std::printf("  libsoxr alone  %8.3f ms\n", soxr);
    std::printf("  plain copy     %8.3f ms\n", copy);
    std::printf("  capture / libsoxr %.2fx (target at most 2x), capture / copy %.1fx\n", capture / soxr,
                capture / copy);
    return 0;
}
