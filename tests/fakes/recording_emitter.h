// An events::Emitter that records what was sent, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/events.h"

namespace app_lib::testing {

class RecordingEmitter final : public events::Emitter {
public:
    // Runs at each event before it is recorded, on the thread that sends it.
    std::function<void(std::string_view event)> on_emit;

    void send(std::string_view event, const json::Json& payload) override {
        if (on_emit) on_emit(event);
        {
            std::lock_guard lock(mutex_);
            sent_.emplace_back(std::string(event), payload);
        }
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, json::Json>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : sent_) out.push_back(name);
        return out;
    }
    // Waits until `count` events of that name were sent; false on time-out.
    bool wait_for(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& sent : sent_) n += sent.first == name ? 1 : 0;
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, json::Json>> sent_;
};

}  // namespace app_lib::testing
