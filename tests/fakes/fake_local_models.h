// The Gujarati engine and the polish as a test sets them: an answer not set fails, and the
// engine's readiness checks are counted (its runtime is never ready).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "indic/engine.h"
#include "llm/polisher.h"

namespace app_lib::testing {

class FakeIndicEngine final : public indic::Engine {
public:
    using Transcribed = tl::expected<std::string, indic::TranscribeFailure>;
    using Transcribe = std::function<Transcribed(std::uint16_t port, const std::vector<float>& samples)>;

    bool runtime_ready() override {
        {
            std::lock_guard lock(mutex_);
            ++ready_checks_;
        }
        checked_.notify_all();
        return false;
    }
    Transcribed transcribe(std::uint16_t port, const std::vector<float>& samples) override {
        if (!on_transcribe) {
            return tl::unexpected(indic::TranscribeFailure{indic::TranscribeError::Failed,
                                                           "FakeIndicEngine: no transcription answer set"});
        }
        return on_transcribe(port, samples);
    }

    // Whether a readiness check came within `wait`.
    bool wait_for_ready_check(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return checked_.wait_for(lock, wait, [this] { return ready_checks_ > 0; });
    }

    Transcribe on_transcribe;

private:
    std::mutex mutex_;
    std::condition_variable checked_;
    int ready_checks_ = 0;
};

class FakePolisher final : public llm::Polisher {
public:
    using Polish =
        std::function<Result<std::string>(std::uint16_t port, const std::string& text, const std::string& tone_mode)>;

    Result<std::string> polish(std::uint16_t port, const std::string& text, const std::string& tone_mode) override {
        if (!on_polish) return fail("FakePolisher: no polish answer set");
        return on_polish(port, text, tone_mode);
    }

    Polish on_polish;
};

}  // namespace app_lib::testing
