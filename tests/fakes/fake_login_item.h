// A login item that remembers whether it is enabled and can be told to fail.
#pragma once

#include <atomic>

#include "platform/login_item.h"

namespace app_lib::testing {

class FakeLoginItem final : public platform::LoginItem {
public:
    Status enable() override {
        ++calls;
        if (failing) return fail("login item unavailable");
        enabled = true;
        return {};
    }
    Status disable() override {
        ++calls;
        if (failing) return fail("login item unavailable");
        enabled = false;
        return {};
    }
    bool is_enabled() const override { return enabled; }

    std::atomic<bool> enabled{false};
    std::atomic<bool> failing{false};
    std::atomic<int> calls{0};
};

}  // namespace app_lib::testing
