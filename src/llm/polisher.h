// The polish of dictated text by the language-model server, as the commands reach it.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "llm/llm.h"

namespace app_lib::llm {

class Polisher {
public:
    virtual ~Polisher() = default;

    // `text` polished in `tone_mode` by the server on `port`.
    virtual Result<std::string> polish(std::uint16_t port, const std::string& text, const std::string& tone_mode) = 0;
};

// The program's: llm::polish against the local server.
class ServerPolisher final : public Polisher {
public:
    Result<std::string> polish(std::uint16_t port, const std::string& text, const std::string& tone_mode) override {
        return llm::polish(port, text, tone_mode);
    }
};

}  // namespace app_lib::llm
