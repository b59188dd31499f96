// What every IPC command and background task receives from the host: the shared state, the event
// emitter, the platform services, the task runner and timers, and the subsystems reached through
// their interfaces.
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
#include "indic/engine.h"
#include "llm/polisher.h"
#include "platform/platform.h"
#include "store/history_writer.h"
#include "store/state.h"

namespace app_lib::commands {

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
    indic_dev::Engine& gujarati;
    llm::Polisher& polisher;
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
