// The speech models the commands load: whether one is installed, and loading it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "dictation/transcribe.h"

namespace app_lib::dictation::transcribe {

class SpeechModels {
public:
    virtual ~SpeechModels() = default;

    virtual bool exists(const std::string& model) = 0;
    // Loads `model`; making it the recognizer is the caller's.
    virtual Result<std::shared_ptr<SherpaRecognizer>> load(const std::string& model, bool beam_search) = 0;
};

}  // namespace app_lib::dictation::transcribe
