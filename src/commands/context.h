// What every IPC command and background task receives from the host: the shared state, the event
// emitter, the platform services, the task runner and timers, and the subsystems reached through
// their interfaces.
//
// Commands are functions `app_lib::commands::<name>(Context& ctx, <front-end args>...)` returning
// Result<T> or Status, registered with the dispatcher (commands/dispatch.h). They run on task-runner threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/result.h"
#include "base/runtime.h"
#include "commands/recording_objects.h"
#include "dictation/inject.h"
#include "dictation/speech_models.h"
#include "hotkey/listener.h"
#include "indic/engine.h"
#include "llm/polisher.h"
#include "platform/platform.h"
#include "store/history_writer.h"
#include "store/saves.h"
#include "store/state.h"

namespace app_lib::commands {

// The target that the commands log under.
inline constexpr std::string_view kCommandsLog = "app_lib::commands";

// The launch's speech-model load: while it runs, a dictation stop that finds no recognizer waits.
// The tickets number the loads of update_settings and download_model: a load's recognizer
// replaces the current one only while no newer load was asked for.
class ModelLoad {
public:
    // A load runs from now.
    void announce() EXCLUDES(mutex_);
    // A load runs from now, unless one runs already: then false.
    bool claim() EXCLUDES(mutex_);
    // The load is over; wakes the waiters.
    void finish() EXCLUDES(mutex_);
    // True once no load runs, false if `limit` passes first.
    bool wait(std::chrono::milliseconds limit) EXCLUDES(mutex_);

    std::uint64_t take_ticket() { return ++newest_request_; }
    bool is_newest(std::uint64_t ticket) const { return newest_request_.load() == ticket; }

private:
    Mutex mutex_ ACQUIRED_AFTER(store::state::SharedState::mutex);
    std::condition_variable finished_;
    bool running_ GUARDED_BY(mutex_) = false;
    std::atomic<std::uint64_t> newest_request_{0};
};

// The session refresh: one request at a time (later callers share its answer), and the retry
// after a refresh that could not reach the account service, waiting longer after each failure.
class SessionRefresh {
public:
    struct Waits {
        std::chrono::milliseconds first = std::chrono::seconds(10);
        std::chrono::milliseconds longest = std::chrono::minutes(5);
    };
    struct Flight {
        std::shared_future<Result<store::state::AuthState>> answer;
        bool leader = false;  // the caller runs the refresh and fulfils the promise it gave
    };

    // The refresh in progress, or a new one answered by `promise`.
    Flight join(std::promise<Result<store::state::AuthState>>& promise) EXCLUDES(mutex_);
    // The leader's refresh has its answer; the next join starts a new one.
    void land() EXCLUDES(mutex_);

    // Sets `retry` on a timer unless one is pending, each wait twice the last up to the longest.
    // Gives the wait.
    std::chrono::milliseconds schedule_retry(runtime::Timers& timers, runtime::Task retry) EXCLUDES(mutex_);
    // Called by the retry when its timer fires.
    void retry_fired() EXCLUDES(mutex_);
    // Cancels the pending retry before it fires: false if none is pending or it fired.
    bool take_retry(runtime::Timers& timers) EXCLUDES(mutex_);
    // No retry, and the next failure waits the first wait again.
    void end_retries(runtime::Timers& timers) EXCLUDES(mutex_);

    bool retry_pending() const EXCLUDES(mutex_);
    bool refreshing() const EXCLUDES(mutex_);
    // How many callers joined the refresh in progress (or the last one) after its leader.
    std::size_t followers() const EXCLUDES(mutex_);
    void set_waits(Waits waits) EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::shared_future<Result<store::state::AuthState>> running_ GUARDED_BY(mutex_);
    bool active_ GUARDED_BY(mutex_) = false;
    std::size_t followers_ GUARDED_BY(mutex_) = 0;
    std::optional<runtime::TimerId> retry_ GUARDED_BY(mutex_);
    std::chrono::milliseconds next_wait_ GUARDED_BY(mutex_){0};  // 0: the first wait
    Waits waits_ GUARDED_BY(mutex_);
};

struct Context {
    store::state::StateHandle state;
    events::Emitter& events;
    platform::Platform& platform;
    runtime::TaskRunner& tasks;
    runtime::Timers& timers;
    // The subsystems the commands reach, each through its interface; never called with the lock held.
    hotkey::Listener& hotkey_listener;
    dictation::transcribe::SpeechModels& speech_models;
    indic::Engine& indic;
    llm::Polisher& polisher;
    // The capture shared by the recording and microphone commands.
    std::shared_ptr<RecordingObjects> recording = std::make_shared<RecordingObjects>();
    std::shared_ptr<ModelLoad> model_load = std::make_shared<ModelLoad>();
    std::shared_ptr<SessionRefresh> session_refresh = std::make_shared<SessionRefresh>();
    // The stores' files, written outside the state lock by one change of a store at a time.
    std::shared_ptr<store::state::Stores> stores = std::make_shared<store::state::Stores>();
    // Every save of the history goes through it, asked for while holding stores->history so that
    // the saves keep the order of the changes.
    std::shared_ptr<store::history::Writer> history_writer = std::make_shared<store::history::Writer>();
    // The clipboard restores still to come after the dictations' pastes.
    std::shared_ptr<dictation::inject::Restores> restores = std::make_shared<dictation::inject::Restores>();
    // The dictation's fixed waits (after the stream stops, before the clipboard read-back); blocks
    // the calling thread.
    std::function<void(std::chrono::milliseconds)> wait = runtime::sleep_for;
};

// Runs `handle` on a task once `child` has ended: the child's exit notice itself waits for nothing.
inline void handle_exit_on_task(Context& ctx, process::Child& child, void (*handle)(Context&)) {
    child.on_exit([&ctx, handle] {
        if (Status spawned = ctx.tasks.run([&ctx, handle] { handle(ctx); }); !spawned) {
            log::error(kCommandsLog, "Failed to handle the end of a server: {}", spawned.error());
        }
    });
}

}  // namespace app_lib::commands
