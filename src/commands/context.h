// What every IPC command and background task receives from the host: the shared state, the event
// emitter, the platform services, the task runner and timers, and the services of later subsystems.
//
// Commands are functions `app_lib::commands::<name>(Context& ctx, <front-end args>...)` returning
// Result<T> or Status, registered with the dispatcher (commands/dispatch.h). They run on task-runner threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/events.h"
#include "base/result.h"
#include "base/runtime.h"
#include "commands/recording_objects.h"
#include "dictation/speech_models.h"
#include "hotkey/listener.h"
#include "platform/platform.h"
#include "store/history_writer.h"
#include "store/state.h"

namespace app_lib::commands {

struct Context;

// Services of subsystems that are called from the shell's start-up, setup and exit and from
// update_settings. Each subsystem fills its entries from an install_<area>_services(...) that
// main.cpp calls during start-up; main.cpp refuses to start with any entry unset, so callers use
// them unchecked. Commands call other commands directly, not through here.
struct Services {
    // Account: whether the keychain holds usable tokens.
    std::function<bool()> has_secure_tokens;

    // Language-model server: kill the server named by the pid file and remove the file; whether the
    // server program and model are present; start it and record it in the state (background task).
    std::function<void()> kill_stale_llm_server;
    std::function<bool()> llm_files_present;
    std::function<void(Context& ctx)> auto_start_llm;

    // Gujarati engine: check it and warm it when its runtime is ready (run as a background task; the
    // error is the warm-up's, "not ready" is no error); stop the server taken out of the state at exit.
    std::function<Status(Context& ctx)> warm_indic_engine;
    std::function<void(Context& ctx)> stop_indic_server;

    // Dictation's local-model steps: the Gujarati transcription of 16 kHz samples by the server on
    // `port`, and the polish of a text in a tone mode by the language-model server on `port`.
    std::function<Result<std::string>(std::uint16_t port, const std::vector<float>& samples)> transcribe_gujarati;
    std::function<Result<std::string>(std::uint16_t port, const std::string& text, const std::string& tone_mode)>
        polish_text;
};

// The launch's speech-model load: while it runs, a dictation stop that finds no recognizer waits.
// `newest_request` numbers the loads of update_settings and download_model: a load's recognizer
// replaces the current one only while no newer load was asked for.
struct ModelLoad {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    std::atomic<std::uint64_t> newest_request{0};
};

// The session refresh: one request at a time (later callers share its answer), and the retry
// after a refresh that could not reach the account service, waiting longer after each failure.
struct SessionRefresh {
    std::mutex mutex;
    std::shared_future<Result<state::AuthState>> running;
    bool active = false;
    std::optional<runtime::TimerId> retry;
    std::chrono::milliseconds next_wait{0};  // 0: first_wait
    std::chrono::milliseconds first_wait = std::chrono::seconds(10);
    std::chrono::milliseconds longest_wait = std::chrono::minutes(5);
};

struct Context {
    state::StateHandle state;
    events::Emitter& events;
    platform::Platform& platform;
    runtime::TaskRunner& tasks;
    runtime::Timers& timers;
    // The subsystems the commands reach, each through its interface; never called with the lock held.
    hotkey::Listener& hotkey_listener;
    transcribe::SpeechModels& speech_models;
    Services& services;
    // The capture shared by the recording and microphone commands.
    std::shared_ptr<RecordingObjects> recording = std::make_shared<RecordingObjects>();
    std::shared_ptr<ModelLoad> model_load = std::make_shared<ModelLoad>();
    std::shared_ptr<SessionRefresh> session_refresh = std::make_shared<SessionRefresh>();
    // Every save of the history goes through it, asked for under the state lock so that the saves
    // keep the order of the changes.
    std::shared_ptr<history::Writer> history_writer = std::make_shared<history::Writer>();
    // The dictation's fixed waits (after the stream stops, before the clipboard read-back); blocks
    // the calling thread.
    std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

}  // namespace app_lib::commands
