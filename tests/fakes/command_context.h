// Everything a command needs, with fakes: build one per test and pass `ctx` to the command.
#pragma once

#include <memory>

#include "commands/context.h"
#include "commands/hotkey.h"
#include "commands/model.h"
#include "fakes/fake_hotkey_listener.h"
#include "fakes/fake_local_models.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_speech_models.h"
#include "fakes/recording_emitter.h"
#include "hotkey/service.h"

namespace app_lib::testing {

class InlineMainThread final : public platform::MainThread {
public:
    void run(std::function<void()> work) override { work(); }
};

// The subsystems are fakes that record what they were asked; given a key input, the hotkey
// listener is the program's own over it.
struct CommandContext {
    explicit CommandContext(store::state::AppState initial, std::shared_ptr<platform::KeyInput> keys = nullptr,
                            hotkey::Options options = {})
        : state(std::make_shared<store::state::SharedState>(std::move(initial))),
          real_hotkey(keys ? std::make_unique<hotkey::Service>(*keys, events, options,
                                                               commands::hotkey_listener_lost(state, events))
                           : nullptr) {
        platform.login_item = login_item;
        platform.main_thread = std::make_shared<InlineMainThread>();
        platform.key_input = std::move(keys);
    }
    // The servers' exit notices start tasks: the children are dropped (unnoticed) before `tasks`,
    // after the state lock (their end is waited for).
    ~CommandContext() {
        std::unique_ptr<process::Child> llm;
        std::unique_ptr<process::Child> indic;
        store::state::Lock locked(*state);
        llm = std::move(locked->llm_process);
        indic = std::move(locked->indic_process);
    }

    store::state::StateHandle state;
    RecordingEmitter events;
    std::shared_ptr<FakeLoginItem> login_item = std::make_shared<FakeLoginItem>();
    platform::Platform platform;
    FakeHotkeyListener fake_hotkey;
    FakeSpeechModels fake_models;
    std::unique_ptr<hotkey::Service> real_hotkey;
    FakeIndicEngine fake_indic;
    FakePolisher fake_polisher;
    commands::Context ctx{state,       events,     platform,     tasks, timers, hotkey_listener(),
                          fake_models, fake_indic, fake_polisher};
    // Last, so that they go first: the timers cancel what has not fired, then the runner ends the
    // tasks, while everything a task uses (`ctx` above all) is still there. `ctx` only binds them.
    runtime::TaskRunner tasks;
    runtime::Timers timers{tasks};

private:
    hotkey::Listener& hotkey_listener() {
        if (real_hotkey) return *real_hotkey;
        return fake_hotkey;
    }
};

// A fresh state: default settings, signed out, empty lists.
inline store::state::AppState fresh_state() {
    return store::state::AppState(store::state::Settings::defaults(), store::state::AuthState::locked("device-1"), {},
                                  {}, {});
}

}  // namespace app_lib::testing
