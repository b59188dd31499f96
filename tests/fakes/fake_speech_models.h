// Speech models as a test sets them: `installed` answers exists(), `on_load` answers load() (a
// load without it fails), or `real` answers both. The loads asked for are recorded, as
// "<model> beam|greedy".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/speech_models.h"

namespace app_lib::testing {

class FakeSpeechModels final : public dictation::transcribe::SpeechModels {
public:
    using Load = std::function<Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>>(
        const std::string& model, bool beam_search)>;

    bool exists(const std::string& model) override { return real ? real->exists(model) : installed; }
    Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> load(const std::string& model,
                                                                          bool beam_search) override {
        Load answer;
        {
            std::lock_guard lock(mutex_);
            loads_.push_back(model + (beam_search ? " beam" : " greedy"));
            answer = on_load;
        }
        if (real) return real->load(model, beam_search);
        if (!answer) return fail("FakeSpeechModels: no load answer set");
        return answer(model, beam_search);
    }

    std::vector<std::string> loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

    bool installed = false;
    Load on_load;
    dictation::transcribe::SpeechModels* real = nullptr;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> loads_;
};

}  // namespace app_lib::testing
