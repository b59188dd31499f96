// A hotkey listener that records what it was asked: "start <hotkey>", "update <hotkey>",
// "ensure <hotkey>", "stop", "capture". A capture without a key set fails.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "hotkey/listener.h"

namespace app_lib::testing {

// Calls are logged under the mutex, so one thread may drive the listener while the test reads
// calls() from another.
class FakeHotkeyListener final : public hotkey::Listener {
public:
    hotkey::Started start(const std::string& hotkey) override { return record("start " + hotkey); }
    void stop() override {
        assert_no_lock_held("the hotkey listener stops while a lock is held");  // as the real one does
        (void)record("stop");
    }
    hotkey::Started update(const std::string& hotkey) override { return record("update " + hotkey); }
    hotkey::Started ensure(const std::string& hotkey) override { return record("ensure " + hotkey); }
    Result<hotkey::CapturedKey> capture_next_key() override {
        (void)record("capture");
        // Taken only after record() has released it, since std::mutex must not be locked twice by
        // one thread.
        std::lock_guard lock(mutex_);
        if (!captured) return fail("FakeHotkeyListener: no captured key set");
        // The key stays set, so later captures return it again.
        return *captured;
    }
    bool trusted() override { return true; }
    Status request_trust() override {
        (void)record("request trust");
        return {};
    }
    hotkey::Route route() override {
        std::lock_guard lock(mutex_);
        return route_answer;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Matches the start of each entry. After "start A", "update A", "start B", count("start") is 2
    // and count("start B") is 1; count("st") would include "stop" too.
    int count(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& call : calls_) n += call.starts_with(prefix) ? 1 : 0;
        return n;
    }

    // Read under the mutex but assigned directly by the test, so set it before another thread
    // calls in.
    std::optional<hotkey::CapturedKey> captured;
    hotkey::Route route_answer;

private:
    // Answers with a default-constructed result, whatever the hotkey text is.
    hotkey::Started record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace app_lib::testing
