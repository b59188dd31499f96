// Everything a command needs, with fakes: build one per test and pass `ctx` to the command.
#pragma once

#include <memory>

#include "commands/context.h"
#include "commands/hotkey.h"
#include "commands/model.h"
#include "fakes/fake_hotkey_listener.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_speech_models.h"
#include "fakes/recording_emitter.h"
#include "hotkey/service.h"

namespace app_lib::testing {

class InlineMainThread final : public platform::MainThread {
public:
    void run(std::function<void()> work) override { work(); }
};

// Every service set, doing nothing a test would notice: no hotkey listener, no speech model on
// disk (a load reads the data directory), no keychain tokens, no language-model or Gujarati server.
inline commands::Services quiet_services() {
    commands::Services s;
    s.has_secure_tokens = [] { return false; };
    s.kill_stale_llm_server = [] {};
    s.llm_files_present = [] { return false; };
    s.auto_start_llm = [](commands::Context&) {};
    s.warm_indic_engine = [](commands::Context&) { return Status{}; };
    s.stop_indic_server = [](commands::Context&) {};
    s.transcribe_gujarati = [](std::uint16_t, const std::vector<float>&) -> Result<std::string> {
        return fail("no Gujarati server in this test");
    };
    s.polish_text = [](std::uint16_t, const std::string&, const std::string&) -> Result<std::string> {
        return fail("no language-model server in this test");
    };
    return s;
}

// The subsystems are fakes that record what they were asked; given a key input, the hotkey
// listener is the program's own over it.
struct CommandContext {
    explicit CommandContext(state::AppState initial, std::shared_ptr<platform::KeyInput> keys = nullptr,
                            hotkey::Options options = {})
        : state(std::make_shared<state::SharedState>(std::move(initial))),
          real_hotkey(keys ? std::make_unique<hotkey::Service>(*keys, events, options,
                                                               commands::hotkey_listener_lost(state, events))
                           : nullptr) {
        platform.login_item = login_item;
        platform.main_thread = std::make_shared<InlineMainThread>();
        platform.key_input = std::move(keys);
    }

    state::StateHandle state;
    RecordingEmitter events;
    std::shared_ptr<FakeLoginItem> login_item = std::make_shared<FakeLoginItem>();
    platform::Platform platform;
    runtime::TaskRunner tasks;
    runtime::Timers timers{tasks};
    FakeHotkeyListener fake_hotkey;
    FakeSpeechModels fake_models;
    std::unique_ptr<hotkey::Service> real_hotkey;
    commands::Services services = quiet_services();
    commands::Context ctx{state, events, platform, tasks, timers, hotkey_listener(), fake_models, services};

private:
    hotkey::Listener& hotkey_listener() {
        if (real_hotkey) return *real_hotkey;
        return fake_hotkey;
    }
};

// A fresh state: default settings, signed out, empty lists.
inline state::AppState fresh_state() {
    return state::AppState(state::Settings::defaults(), state::AuthState::locked("device-1"), {}, {}, {});
}

}  // namespace app_lib::testing
