/*
 * Runs microphone capture against a fake backend and checks what reaches the shared
 * RecordingBuffer, then checks the sample helpers on plain vectors. A capture test adds a device,
 * starts the capture, hands it blocks with backend.deliver and reads the buffer back. Level events
 * leave on a separate thread, so tests wait for them through an emitter instead of expecting them
 * once deliver returns. Where a test drops the stream before flushing the resampler, the order
 * matters: no block can then arrive while the pending rest is written out.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "dictation/audio.h"
#include "fakes/fake_audio_backend.h"
#include "fakes/recording_emitter.h"

namespace app_lib::dictation::audio {
namespace testing = app_lib::testing;
namespace {

using fakes::FakeAudioBackend;
using platform::SampleFormat;

// The backend, buffer and emitter belong to the fixture, so they outlive the Capture that a test
// body holds as a local. The capture gets the emitter by reference and its thread uses it until
// the stream is dropped.
struct CaptureFixture : ::testing::Test {
    FakeAudioBackend backend;
    std::shared_ptr<RecordingBuffer> buffer = std::make_shared<RecordingBuffer>();
    std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();

    void add_device(std::string name, platform::InputConfig config, bool is_default = true) {
        backend.devices.push_back({std::move(name), std::move(config)});
        // The default is an index into devices, so the device added last becomes the default
        // unless the caller says otherwise.
        if (is_default) backend.default_index = static_cast<int>(backend.devices.size()) - 1;
    }

    Capture start(const std::string& id = "default") {
        auto capture = start_capture(backend, id, buffer, *emitter);
        // The text after << is evaluated only when the check fails, so error() is not touched on a
        // capture that started.
        EXPECT_TRUE(capture.has_value()) << capture.error().text;
        return std::move(*capture);
    }

    std::size_t buffered() { return buffer->size(); }
};

TEST_F(CaptureFixture, ListsTheDefaultFirstThenEveryNamedDevice) {
    add_device("Mic", fakes::config(48000, 1));
    // A device without a name cannot be chosen by id, so the list leaves it out: two devices give
    // "Default" and "Mic", not three entries.
    backend.devices.push_back({std::nullopt, fakes::config(48000, 1)});
    auto list = list_devices(backend);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Default");
    EXPECT_EQ(list[0].id, "default");
    EXPECT_EQ(list[1].name, "Mic");
    EXPECT_EQ(list[1].id, "Mic");

    // Losing the default or failing to enumerate costs only the entries that depend on it; the
    // list still has one entry in both cases.
    backend.default_index = -1;
    EXPECT_EQ(list_devices(backend).size(), 1u);
    backend.default_index = 0;
    backend.enumerate_error = "busy";
    EXPECT_EQ(list_devices(backend).size(), 1u);
}

TEST_F(CaptureFixture, ResolveErrors) {
    const auto failure = [&](const std::string& id) {
        auto resolved = resolve_device(backend, id);
        EXPECT_FALSE(resolved.has_value()) << id;
        // An unexpected success yields an empty failure, so the test reports it and goes on
        // instead of reading error() from a value.
        return resolved ? CaptureFailure{} : resolved.error();
    };
    EXPECT_EQ(failure("default").text, "No default input device");
    EXPECT_EQ(failure("default").code, CaptureError::NoDevice);
    add_device("Mic", fakes::config(16000, 1));
    // Ids match exactly: "default" is the id of the default device, while "Default" is only its
    // display name and is looked up like any other.
    EXPECT_EQ(failure("Default").text, "Device not found: Default");
    EXPECT_EQ(failure("Default").code, CaptureError::NoDevice);
    EXPECT_EQ(resolve_device(backend, "Mic")->index, 0);
    // A named id has to be searched for, so a failed enumeration is reported as Failed and not as
    // a missing device.
    backend.enumerate_error = "boom";
    EXPECT_EQ(failure("Mic").text, "Failed to enumerate devices: boom");
    EXPECT_EQ(failure("Mic").code, CaptureError::Failed);
}

TEST_F(CaptureFixture, StartFailuresCarryTheirPrefixes) {
    // Each call starts a new capture, so the text and the code checked in a pair come from two
    // attempts with the same fault.
    const auto failure = [&] {
        auto capture = start_capture(backend, "default", buffer, *emitter);
        EXPECT_FALSE(capture.has_value());
        return capture ? CaptureFailure{} : capture.error();
    };
    add_device("Odd", fakes::config(16000, 1, SampleFormat::Other, "I24"));
    EXPECT_EQ(failure().text, "Unsupported sample format: I24");
    EXPECT_EQ(failure().code, CaptureError::Failed);
    backend.devices[0].config = fakes::config(16000, 1);
    backend.open_error = "no permission";
    EXPECT_EQ(failure().text, "Failed to build stream: no permission");
    // Opening has to succeed again, or the start error set next would not be reached.
    backend.open_error.reset();
    backend.start_error = "device busy";
    EXPECT_EQ(failure().text, "Failed to start stream: device busy");
    EXPECT_EQ(failure().code, CaptureError::Failed);
    // A stream that opened but failed to start must not be left behind.
    EXPECT_EQ(backend.live_streams, 0);
}

TEST_F(CaptureFixture, SixteenKilohertzMonoIsAppendedAsItComes) {
    add_device("Mic", fakes::config(16000, 1));
    Capture capture = start();
    // A chunk size of 0 means that nothing is resampled: samples go straight to the buffer and the
    // later flush has nothing to add.
    EXPECT_EQ(capture.resampler.chunk_size(), 0u);
    ASSERT_TRUE(backend.deliver(std::vector<float>{0.5f, -0.25f, 0.125f}, 1));
    capture.resampler.flush(*buffer);
    EXPECT_EQ(buffer->copy(), (std::vector<float>{0.5f, -0.25f, 0.125f}));
}

TEST_F(CaptureFixture, ACaptureLongerThanTheFirstChunkKeepsEverySample) {
    add_device("Mic", fakes::config(16000, 1));
    Capture capture = start();
    const std::size_t block = 1600;  // 100 ms, as a device delivers
    const std::size_t blocks = 450;  // 45 s, past the first 30 s chunk
    std::vector<float> expected;
    expected.reserve(block * blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        // Each block has its own constant value, i / 450, so a lost, repeated or swapped block
        // shows in the comparison at the end.
        const std::vector<float> samples(block, static_cast<float>(i) / blocks);
        // Every 2 s of audio, wait for the levels this block makes due: the capture's worker makes room
        // before it sends them. Counted before the block, so that levels sent at once are seen too.
        const auto levels_sent = std::ranges::count(emitter->names(), "amplitude-data");
        ASSERT_TRUE(backend.deliver(samples, 1));
        if (i % 20 == 0 && i > 0) {
            ASSERT_TRUE(emitter->wait_for("amplitude-data", static_cast<std::size_t>(levels_sent) + 1,
                                          std::chrono::minutes(1)));
        }
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    capture.stream.reset();
    capture.resampler.flush(*buffer);
    EXPECT_EQ(buffered(), block * blocks);
    // Compared inside EXPECT_TRUE so that a failure does not print two vectors of 720000 samples.
    EXPECT_TRUE(buffer->copy() == expected);
}

TEST_F(CaptureFixture, StereoIsAveragedAndAnInactiveCaptureDropsBlocks) {
    add_device("Mic", fakes::config(16000, 2, SampleFormat::I16, "I16"));
    Capture capture = start();
    // Two interleaved frames: (32767, 0) averages to 0.5 and (-32767, -32767) to -1.0, with 32767
    // as full scale.
    backend.deliver(std::vector<std::int16_t>{32767, 0, -32767, -32767}, 2);
    const std::vector<float> samples = buffer->copy();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FLOAT_EQ(samples[0], 0.5f);
    EXPECT_FLOAT_EQ(samples[1], -1.0f);
    // The stream stays open; only the flag tells the capture to ignore blocks, so the count
    // remains at the 2 samples from before.
    capture.active->store(false);
    backend.deliver(std::vector<std::int16_t>{1, 1}, 2);
    EXPECT_EQ(buffered(), 2u);
}

TEST_F(CaptureFixture, ResampledCaptureKeepsOnlyOutputOfRealInputAfterFlush) {
    add_device("Mic", fakes::config(48000, 2));
    Capture capture = start();
    // 480 frames are 10 ms at 48 kHz and become 160 samples at 16 kHz.
    EXPECT_EQ(capture.resampler.chunk_size(), 480u);
    std::vector<float> block(2 * 1000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.01f);
    for (int i = 0; i < 4; ++i) backend.deliver(block, 2);  // 4000 frames: 8 blocks, 160 pending
    // An upper bound only, since the resampler's filter may hold back part of the output until the
    // flush.
    EXPECT_LE(buffered(), 8u * 160u);
    capture.stream.reset();
    capture.resampler.flush(*buffer);
    EXPECT_EQ(buffered(), 4000u / 3);  // 1333: the padding's share is dropped
    const std::size_t after = buffered();
    capture.resampler.flush(*buffer);  // nothing pending: nothing appended
    EXPECT_EQ(buffered(), after);
}

TEST_F(CaptureFixture, InputEndingOnABlockBoundaryKeepsItsWholeEnd) {
    struct Case {
        std::uint32_t rate;
        std::size_t blocks;  // of 10 ms each
    };
    for (const Case c : {Case{48000, 1}, Case{48000, 10}, Case{48000, 1000}, Case{44100, 10}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.blocks) + " blocks");
        // The fixture's backend and buffer serve all four cases, so both are emptied first. The
        // Capture is local to the loop body and is gone before the next round.
        backend.devices.clear();
        buffer->clear();
        add_device("Mic", fakes::config(c.rate, 1));
        Capture capture = start();
        // 480 frames at 48 kHz and 441 at 44.1 kHz, so the input ends exactly on a block boundary
        // and no partial block is pending.
        const std::vector<float> block(c.rate / 100, 0.5f);
        for (std::size_t i = 0; i < c.blocks; ++i) backend.deliver(block, 1);
        capture.stream.reset();
        capture.resampler.flush(*buffer);
        ASSERT_EQ(buffered(), c.blocks * 160);
        // The last 10 ms are the signal's, not the filter's silence.
        EXPECT_GT(rms(buffer->last(160)), 0.4);
    }
}

TEST_F(CaptureFixture, FlushOfAShortPendingBlockAppendsItsShare) {
    add_device("Mic", fakes::config(48000, 1));
    Capture capture = start();
    // 120 frames are less than one block of 480, so they wait until the flush and then give 120 /
    // 3 = 40 samples.
    backend.deliver(std::vector<float>(120, 0.1f), 1);
    EXPECT_EQ(buffered(), 0u);
    capture.resampler.flush(*buffer);
    EXPECT_EQ(buffered(), 40u);
}

TEST_F(CaptureFixture, LevelsAreSentOncePerIntervalOfInput) {
    add_device("Mic", fakes::config(16000, 1));
    Capture capture = start();
    backend.deliver(std::vector<float>(200, 0.5f), 1);  // below 16000 / 60 = 266 frames
    // 200 + 100 = 300 frames pass the 266 of one interval, so this second block makes the levels
    // due.
    backend.deliver(std::vector<float>(100, 0.5f), 1);
    ASSERT_TRUE(emitter->wait_for("amplitude-data"));
    auto bars = emitter->sent().at(0).second["bars"];
    ASSERT_EQ(bars.size(), 48u);
    // Bars are scaled by 12 and capped: 0.5 * 12 = 6 becomes 1.
    EXPECT_FLOAT_EQ(bars[0].get<float>(), 1.0f);
}

// Holds the level thread inside every emit until the test opens it.
class GatedEmitter final : public events::Emitter {
public:
    void send(std::string_view, const json::Json&) override {
        std::unique_lock lock(mutex_);
        // Counted before waiting, so wait_for sees a send that is still blocked inside this call.
        ++sent_;
        changed_.notify_all();
        // The wait gives up the mutex, so open(), wait_for() and sent() can run meanwhile. Once
        // open, the gate stays open and later sends pass through.
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Senders and wait_for share one condition variable with different conditions, so every
        // waiter has to be woken.
        changed_.notify_all();
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sent_ >= count; });
    }
    std::size_t sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t sent_ = 0;
    bool open_ = false;
};

TEST_F(CaptureFixture, LevelsPublishedWhileTheSenderIsBusyAreSentOnce) {
    add_device("Mic", fakes::config(16000, 1));
    // Declared before the capture and so destroyed after it, because the level thread may still be
    // inside send until the stream is dropped.
    GatedEmitter gated;
    auto capture = start_capture(backend, "default", buffer, gated);
    ASSERT_TRUE(capture.has_value()) << capture.error().text;
    const std::vector<float> block(300, 0.5f);  // above one level interval
    backend.deliver(block, 1);
    // The first send must already be blocked before more blocks come, or their levels could be
    // merged into that first send.
    gated.wait_for(1);
    // Each of these ten blocks makes new levels due while the sender is stuck. They collapse into
    // one pending update, which gives the second and last send.
    for (int i = 0; i < 10; ++i) backend.deliver(block, 1);
    gated.open();
    gated.wait_for(2);
    capture->stream.reset();  // joins the level thread
    EXPECT_EQ(gated.sent(), 2u);
}

TEST_F(CaptureFixture, StreamErrorsSetTheFlagAndCaptureGoesOn) {
    add_device("Mic", fakes::config(16000, 1));
    Capture capture = start();
    EXPECT_EQ(capture.error->text(), std::nullopt);
    backend.report_error("device unplugged");
    backend.report_error("input overflow");
    // The first error is kept; the later overflow does not replace it.
    EXPECT_EQ(capture.error->text(), "device unplugged");
    backend.deliver(std::vector<float>{0.1f}, 1);
    EXPECT_EQ(buffered(), 1u);
}

TEST_F(CaptureFixture, DroppingTheHolderStopsTheStream) {
    add_device("Mic", fakes::config(16000, 1));
    Capture capture = start();
    EXPECT_EQ(backend.live_streams, 1);
    capture.stream.reset();
    EXPECT_EQ(backend.live_streams, 0);
    // With the stream gone, the backend has nobody to hand the block to and says so by returning
    // false.
    EXPECT_FALSE(backend.deliver(std::vector<float>{0.1f}, 1));
}

TEST(AmplitudeBars, Cases) {
    EXPECT_EQ(compute_amplitude_bars({}, 48), std::vector<float>(48, 0.0f));

    std::vector<float> ten = {0.01f, -0.02f, 0.05f, 0.1f, -0.5f, 0.0f, 0.02f, 0.03f, 0.04f, 0.06f};
    auto bars = compute_amplitude_bars(ten, 48);
    // With fewer samples than bars, each sample fills one bar: 0.05 gives 0.6, and -0.5 gives 6,
    // capped at 1. The bars left over stay 0.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(bars[i], std::min(12 * std::fabs(ten[i]), 1.0f)) << i;
    for (std::size_t i = 10; i < 48; ++i) EXPECT_EQ(bars[i], 0.0f) << i;

    std::vector<float> sine(20000);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(static_cast<float>(i) * 0.3f);
    EXPECT_EQ(compute_amplitude_bars(sine, 48), std::vector<float>(48, 1.0f));
}

TEST(Rms, OfNoneAndOfSomeSamples) {
    EXPECT_EQ(rms({}), 0.0);
    // (0.36 + 0.64) / 2 = 0.5, so the expected result is the root of 0.5.
    const std::vector<float> samples = {0.6f, -0.8f};
    EXPECT_NEAR(rms(samples), std::sqrt(0.5), 1e-6);
}

TEST(InputLevel, UsesTheNewestTenthOfASecond) {
    EXPECT_EQ(input_level({}), 0.0f);
    EXPECT_EQ(input_level(std::vector<float>(3200, 0.0f)), 0.0f);
    // 1600 samples are 0.1 s at 16 kHz, and alternating -1 and 1 has an RMS of 1.
    std::vector<float> square(1600);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    // The silence comes first and the loud tenth of a second last, so the level must come from the
    // end of the vector.
    std::vector<float> loud_then_quiet(5000, 0.0f);
    loud_then_quiet.insert(loud_then_quiet.end(), square.begin(), square.end());
    EXPECT_FLOAT_EQ(input_level(loud_then_quiet), 1.0f);
    // A shorter input is averaged over its own length: an RMS of 0.1 times 5 gives 0.5. Dividing
    // by a full 1600 samples would give about 0.35.
    EXPECT_NEAR(input_level(std::vector<float>(800, 0.1f)), 0.5f, 1e-6);
}

TEST(EncodeWav, HeaderSizesAndSampleClamping) {
    EXPECT_EQ(encode_wav({}, 16000)->size(), 44u);
    // 44 header bytes plus 48000 samples of 2 bytes each.
    EXPECT_EQ(encode_wav(std::vector<float>(48000), 16000)->size(), 96044u);

    std::string wav = *encode_wav({1.0f, -1.0f, -2.0f, 0.5f}, 16000);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // Joins a little-endian byte pair after the 44-byte header. The casts to uint8_t stop a
    // negative char from spreading its sign bit into the upper byte.
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[44 + 2 * i]) |
                                         (static_cast<std::uint8_t>(wav[45 + 2 * i]) << 8));
    };
    // Samples are scaled by 32767 and truncated, so 0.5 gives 16383.5 and then 16383. Only what
    // lies beyond the 16-bit range is clamped, which is why -2.0 reaches -32768 while -1.0 does
    // not.
    EXPECT_EQ(sample(0), 32767);
    EXPECT_EQ(sample(1), -32767);
    EXPECT_EQ(sample(2), -32768);
    EXPECT_EQ(sample(3), 16383);
}

TEST(CompletionChime, IsAHalfSecondMono16BitWavAt44100) {
    const std::string_view chime = completion_chime();
    ASSERT_EQ(chime.size(), 44448u);
    EXPECT_EQ(chime.substr(0, 4), "RIFF");
    // A LIST chunk sits between the format and the samples, so the data tag is at 340 and not at
    // 36. The samples start at 348: 44448 - 348 = 44100 bytes, or 22050 samples, which is half a
    // second.
    EXPECT_EQ(chime.substr(36, 4), "LIST");
    EXPECT_EQ(chime.substr(340, 4), "data");
}

TEST(ConvertSamples, IntegerFormats) {
    float out[2];
    // The unsigned range is centred, so its two ends map to exactly -1 and 1.
    const std::uint16_t u[2] = {0, 65535};
    convert_samples(SampleFormat::U16, u, 2, out);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    const std::int16_t s[1] = {-32768};
    convert_samples(SampleFormat::I16, s, 1, out);
    // -32768 / 32767 lies slightly below -1, and the conversion does not clamp it.
    EXPECT_LT(out[0], -1.0f);
}

}  // namespace
TEST(RecordingBufferTest, AppendsAcrossChunksOnlyIntoPreparedSpaceAndKeepsChunksWhenCleared) {
    RecordingBuffer buffer;
    const std::vector<float> second(16000, 0.25f);
    buffer.append(second.data(), second.size());
    EXPECT_EQ(buffer.size(), 0u);  // nothing prepared yet: dropped, never allocated here

    buffer.prepare();
    std::vector<float> expected;
    // Enough one-second blocks to fill the first chunk and run five blocks into the next.
    for (std::size_t i = 0; i < RecordingBuffer::chunk_samples / second.size() + 5; ++i) {
        std::vector<float> block(second.size(), static_cast<float>(i));
        buffer.append(block.data(), block.size());
        expected.insert(expected.end(), block.begin(), block.end());
        buffer.prepare();  // as the capture's worker does each tick
    }
    // Guards the test's own premise: without crossing a chunk border, the comparisons below would
    // prove less.
    ASSERT_GT(expected.size(), RecordingBuffer::chunk_samples);
    EXPECT_EQ(buffer.copy(), expected);
    EXPECT_EQ(buffer.last(3), std::vector<float>(3, expected.back()));

    EXPECT_EQ(buffer.take(), expected);
    EXPECT_EQ(buffer.size(), 0u);
    buffer.append(second.data(), second.size());  // the kept chunk takes the next recording at once
    EXPECT_EQ(buffer.copy(), second);
}

}  // namespace app_lib::dictation::audio
