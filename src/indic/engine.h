// The Gujarati engine as the commands reach it: whether its runtime is ready, and the
// transcription by its server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "indic/indic.h"

namespace app_lib::indic {

class Engine {
public:
    virtual ~Engine() = default;

    virtual bool runtime_ready() = 0;
    // The text of 16 kHz samples, by the server on `port`.
    virtual tl::expected<std::string, TranscribeFailure> transcribe(std::uint16_t port,
                                                                    const std::vector<float>& samples) = 0;
};

// The program's: the runtime and server of this module.
class LocalEngine final : public Engine {
public:
    bool runtime_ready() override { return status().ready; }
    tl::expected<std::string, TranscribeFailure> transcribe(std::uint16_t port,
                                                            const std::vector<float>& samples) override {
        return transcribe_gujarati(port, samples);
    }
};

}  // namespace app_lib::indic
