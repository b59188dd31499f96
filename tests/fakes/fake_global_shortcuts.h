// A desktop shortcut service for tests: bind() answers the trigger set (or refuses with the text
// set), and the test fires the bound handlers on its own thread. unbind() drops the handlers.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace app_lib::fakes {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
public:
    Result<std::string> bind(const std::string& combination, platform::ShortcutHandlers handlers) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("bind " + combination);
        if (refusal) return fail(*refusal);
        handlers_ = std::move(handlers);
        return trigger;
    }
    void unbind() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("unbind");
        handlers_.reset();
    }

    // What the desktop does; each does nothing while nothing is bound.
    void activate() {
        fire([](auto& h) { return h.on_activated; });
    }
    void deactivate() {
        fire([](auto& h) { return h.on_deactivated; });
    }
    void lose(const std::string& reason) {
        fire([reason](auto& h) {
            return std::function<void()>([lost = h.on_lost, reason] {
                if (lost) lost(reason);
            });
        });
        std::lock_guard lock(mutex_);
        handlers_.reset();
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool bound() const {
        std::lock_guard lock(mutex_);
        return handlers_.has_value();
    }

    std::string trigger = "Meta+Shift+Space";
    std::optional<std::string> refusal;

private:
    template <typename Pick>
    void fire(Pick pick) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (handlers_) handler = pick(*handlers_);
        }
        if (handler) handler();
    }

    mutable std::mutex mutex_;
    std::optional<platform::ShortcutHandlers> handlers_;
    std::vector<std::string> calls_;
};

}  // namespace app_lib::fakes
