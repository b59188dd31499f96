// Everything a command needs, with fakes: build one per test and pass `ctx` to the command.
#pragma once

#include <memory>

#include "commands/context.h"
#include "fakes/fake_login_item.h"
#include "fakes/recording_emitter.h"

namespace app_lib::testing {

class InlineMainThread final : public platform::MainThread {
public:
    void run(std::function<void()> work) override { work(); }
};

struct CommandContext {
    explicit CommandContext(state::AppState initial) : state(std::make_shared<state::SharedState>(std::move(initial))) {
        platform.login_item = login_item;
        platform.main_thread = std::make_shared<InlineMainThread>();
    }

    state::StateHandle state;
    RecordingEmitter events;
    std::shared_ptr<FakeLoginItem> login_item = std::make_shared<FakeLoginItem>();
    platform::Platform platform;
    runtime::TaskRunner tasks;
    runtime::Timers timers{tasks};
    commands::Services services;
    commands::Context ctx{state, events, platform, tasks, timers, services};
};

// A fresh state: default settings, signed out, empty lists.
inline state::AppState fresh_state() {
    return state::AppState(state::Settings::defaults(), state::AuthState::locked("device-1"), {}, {}, {});
}

}  // namespace app_lib::testing
