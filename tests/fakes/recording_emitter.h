// An events::Emitter that records what was sent, for tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events.h"

namespace app_lib::testing {

class RecordingEmitter final : public events::Emitter {
public:
    void emit(std::string_view event, const json::Json& payload) override {
        std::lock_guard lock(mutex_);
        sent_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, json::Json>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json::Json>> sent_;
};

}  // namespace app_lib::testing
