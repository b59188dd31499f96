// Audio backend for tests: scripted devices; the test delivers blocks synchronously.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "base/mutex.h"
#include "platform/audio_backend.h"

namespace app_lib::fakes {

class FakeAudioBackend final : public platform::AudioBackend {
public:
    struct Device {
        std::optional<std::string> name;
        platform::InputConfig config;
    };

    std::vector<Device> devices;
    int default_index = -1;  // -1: no default input
    std::optional<std::string> enumerate_error;
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
    std::vector<std::string> played;
    std::optional<std::string> play_error;
    int live_streams = 0;
    std::function<void()> on_open;   // runs as the stream is built, outside the lock (a slow device)
    std::function<void()> on_start;  // runs once the stream has started (a device delivering at once)
    std::function<void()> on_close;  // runs as a stream is closed, before it stops delivering

    std::optional<platform::InputDevice> default_input_device() override {
        if (default_index < 0) return std::nullopt;
        return platform::InputDevice{default_index, devices[static_cast<std::size_t>(default_index)].name};
    }

    Result<std::vector<platform::InputDevice>> input_devices() override {
        if (enumerate_error) return fail(*enumerate_error);
        std::vector<platform::InputDevice> out;
        for (std::size_t i = 0; i < devices.size(); ++i) out.push_back({static_cast<int>(i), devices[i].name});
        return out;
    }

    Result<platform::InputConfig> default_input_config(const platform::InputDevice& device) override {
        return devices.at(static_cast<std::size_t>(device.index)).config;
    }

    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice&,
                                                                      const platform::InputConfig&,
                                                                      platform::InputDataCallback on_data,
                                                                      platform::InputErrorCallback on_error) override {
        if (open_error) return fail(*open_error);
        if (on_open) on_open();
        std::lock_guard lock(mutex_);
        on_data_ = std::move(on_data);
        on_error_ = std::move(on_error);
        return std::unique_ptr<platform::InputStream>(new Stream(*this));
    }

    Status play_wav(std::string_view wav) override {
        if (play_error) return fail(*play_error);
        played.emplace_back(wav);
        return {};
    }

    // Delivers one block to the running stream, as the audio thread would; false when none runs.
    template <class Sample>
    bool deliver(const std::vector<Sample>& interleaved, std::uint16_t channels) {
        std::lock_guard lock(mutex_);
        if (!on_data_) return false;
        on_data_(interleaved.data(), interleaved.size() / channels);
        return true;
    }

    bool report_error(const std::string& error) {
        std::lock_guard lock(mutex_);
        if (!on_error_) return false;
        on_error_(error);
        return true;
    }

private:
    class Stream final : public platform::InputStream {
    public:
        explicit Stream(FakeAudioBackend& owner) : owner_(owner) { ++owner_.live_streams; }
        // As a real stream's end, it waits for the callback.
        ~Stream() override {
            assert_no_lock_held("an audio stream's stop while a lock is held");
            if (owner_.on_close) owner_.on_close();
            std::lock_guard lock(owner_.mutex_);
            owner_.on_data_ = nullptr;
            owner_.on_error_ = nullptr;
            --owner_.live_streams;
        }
        Status start() override {
            if (owner_.start_error) return fail(*owner_.start_error);
            if (owner_.on_start) owner_.on_start();
            return {};
        }

    private:
        FakeAudioBackend& owner_;
    };

    std::mutex mutex_;
    platform::InputDataCallback on_data_;
    platform::InputErrorCallback on_error_;
};

inline platform::InputConfig config(std::uint32_t rate, std::uint16_t channels,
                                    platform::SampleFormat format = platform::SampleFormat::F32,
                                    std::string name = "F32") {
    return {rate, channels, format, std::move(name)};
}

}  // namespace app_lib::fakes
