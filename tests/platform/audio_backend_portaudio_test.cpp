// The PortAudio backend against the test sound server (a null sink whose monitor is the default source).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/audio.h"
#include "fakes/recording_emitter.h"
#include "platform/audio_backend.h"

namespace app_lib::platform {
namespace {

// Only the presence of the variable counts. Where it is not set, both tests are skipped.
bool sound_server_running() { return std::getenv("PULSE_RUNTIME_PATH") != nullptr; }

TEST(PortAudioBackend, CapturesWhatIsPlayedIntoTheSink) {
    if (!sound_server_running()) GTEST_SKIP() << "needs scripts/with-test-services";
    auto backend = create_audio_backend();
    auto devices = dictation::audio::list_devices(*backend);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].id, "default");

    auto buffer = std::make_shared<dictation::audio::RecordingBuffer>();
    auto emitter = std::make_shared<testing::RecordingEmitter>();
    auto capture = dictation::audio::start_capture(*backend, "default", buffer, *emitter);
    ASSERT_TRUE(capture.has_value()) << capture.error().text;

    const std::string wav = std::string(BRANSEL_TEST_FIXTURES) + "/wav/hello16k.wav";
    // paplay returns when the file has been played, so it runs on its own thread while the loop
    // below watches the buffer.
    std::thread player([&] { EXPECT_EQ(std::system(("paplay '" + wav + "'").c_str()), 0); });
    float peak = 0;
    // Gives up after 80 x 50 ms = 4 s and stops early once the peak reaches 0.05. Each round scans
    // the whole buffer, so a loud moment between two polls is not missed.
    for (int i = 0; i < 80 && peak < 0.05f; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (float x : buffer->copy()) peak = std::max(peak, std::fabs(x));
    }
    // A std::thread destroyed while still joinable ends the program, so join before anything can
    // leave the test.
    player.join();
    capture->active->store(false);
    // Closed before the flush, so that the resampler's remainder is added after the stream has
    // gone.
    capture->stream.reset();
    capture->resampler.flush(*buffer);
    EXPECT_GT(peak, 0.05f);
    EXPECT_TRUE(emitter->wait_for("amplitude-data"));
}

TEST(PortAudioBackend, PlaysAWavToTheEnd) {
    if (!sound_server_running()) GTEST_SKIP() << "needs scripts/with-test-services";
    auto backend = create_audio_backend();
    std::vector<float> tone(8000);  // 0.5 s at 16 kHz
    // A step of 0.2 radians per sample at 16 kHz is a tone of about 509 Hz.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.2f);
    const auto started = std::chrono::steady_clock::now();
    auto played = backend->play_wav(*dictation::audio::encode_wav(tone, 16000));
    ASSERT_TRUE(played.has_value()) << played.error();
    // A call that returned before the sound ended would take far less than the tone's 500 ms; 400
    // ms leaves some tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(backend->play_wav("not a wav").error().rfind("Decode error: ", 0), 0u);
}

}  // namespace
}  // namespace app_lib::platform
