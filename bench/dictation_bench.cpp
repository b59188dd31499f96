// One dictation's stop, from stop_recording to the text on the clipboard and the paste keys sent,
// for 5 s of speech with the fixture model; split into recognition and the rest.
// Usage: bench_dictation_bench [fixtures-dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "commands/recording.h"
#include "dictation/transcribe.h"
#include "fakes/command_context.h"
#include "fakes/fake_audio_backend.h"
#include "fakes/fake_clipboard.h"
#include "support/fixture_model.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace app_lib;

constexpr int kRuns = 9;
// Waits the pipeline makes by design: 50 ms after the stream stops, 30 ms before the clipboard read-back.
constexpr double kFixedWaitsMs = 80.0;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path fixtures = argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures";
    testing::TempDir dir;
    testing::ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
    (void)log::init(dir.path() / "logs");
    testing::install_fixture_model(fixtures, dir.path() / "models");
    auto recognizer = transcribe::load_model(dir.path() / "models", "parakeet-tdt-0.6b", false);
    if (!recognizer) {
        std::fprintf(stderr, "load failed: %s\n", recognizer.error().c_str());
        return 1;
    }
    std::vector<float> speech = testing::read_wav_mono16(fixtures / "wav/hello16k.wav");
    speech.resize(5 * 16000, 0.0f);

    state::AppState initial = testing::fresh_state();
    initial.auth.status = state::AuthStatus::Authenticated;
    initial.recognizer = *recognizer;
    testing::CommandContext host(std::move(initial));
    auto audio = std::make_shared<fakes::FakeAudioBackend>();
    audio->devices.push_back({"Mic", fakes::config(16000, 1)});
    audio->default_index = 0;
    host.platform.audio = audio;
    host.platform.clipboard = std::make_shared<fakes::FakeClipboard>();
    host.platform.keys = std::make_shared<fakes::FakeKeys>();

    std::vector<double> total_ms, recognition_ms;
    for (int run = 0; run < kRuns; ++run) {
        const auto windows = transcribe::chunk_audio(speech, 16000, 30.0f, 1.0f);
        const auto rec_start = Clock::now();
        for (const auto& w : windows) (void)transcribe::transcribe(**recognizer, w);
        recognition_ms.push_back(ms_since(rec_start));

        if (!commands::start_recording(host.ctx)) return 1;
        audio->deliver(speech, 1);
        const auto start = Clock::now();
        auto result = commands::stop_recording(host.ctx);
        total_ms.push_back(ms_since(start));
        if (!result) {
            std::fprintf(stderr, "dictation failed: %s\n", result.error().c_str());
            return 1;
        }
    }
    const double total = median(total_ms), recognition = median(recognition_ms);
    std::printf("stop_recording for 5 s of speech (fake clipboard and keys), median of %d runs\n", kRuns);
    std::printf("  total          %8.2f ms\n", total);
    std::printf("  recognition    %8.2f ms\n", recognition);
    std::printf("  fixed waits    %8.2f ms (50 ms after the stream, 30 ms clipboard read-back)\n", kFixedWaitsMs);
    std::printf("  the rest       %8.2f ms (target under 30 ms)\n", total - recognition - kFixedWaitsMs);
    return 0;
}
