// The application state shared by every command and task, behind one mutex.
//
// Lock order: a lock further down this list may be taken while one above it is held, never the
// other way round. The locks marked * declare their place (ACQUIRED_BEFORE/AFTER, checked by
// clang's -Wthread-safety-beta); the others cannot name a neighbour (another layer's, a function's
// own, or one lock type for many uses), so this list is their order. The locks marked ~ order steps
// that wait (Mutex::Hold::AcrossWaits); every other one is held for brief steps only, and nothing
// that blocks runs while it is held (base/mutex.h's check).
//   1. hotkey::Service's lock~ (its taps start and stop under it; their threads take the state
//      lock, so no caller holds the state lock while calling the service)
//   2. hotkey::Service::Capture's lock*
//   3. commands::SessionRefresh's lock (not held across a refresh; held while its retry timer is
//      set or cancelled, so before the timers' lock)
//   4. a store's change lock*~ (store::state::Stores, store/saves.h; the settings' before the
//      history's), held while the store's file is written, the AppState lock released meanwhile;
//      so is the language-model server's pid file lock~ (commands/llm.cpp)
//   5. the AppState lock (SharedState::mutex, held by store::state::Lock and SharedState::with)
//   6. taken under the AppState lock, none under another of them: commands::ModelLoad's lock*, the
//      recording objects' locks (capture, start time), store::history::Writer's lock*, a child
//      process's lock
//   7. the runtime's timers*, then its task runner; the events emitter
// Taken under none of these: dictation::inject::Restores' lock (a take-over or restore holds its
// turn, not the lock, while it reaches the clipboard).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/process.h"
#include "store/records.h"

namespace app_lib::account::auth {
struct PendingBrowserAuth;
}

namespace app_lib::dictation::transcribe {
class SherpaRecognizer;
}

namespace app_lib::store::state {

enum class RecordingState : std::uint8_t { Idle, Recording, Processing };

enum class HotkeyStatus : std::uint8_t { Idle, Retrying, Active, Failed, AccessibilityRequired };

// "idle", "retrying", "active", "failed", "accessibility_required".
std::string_view to_string(HotkeyStatus status);
// The texts of HotkeyStatus, in the enum's order.
std::span<const std::string_view> hotkey_status_names();

inline constexpr std::string_view initial_indic_message = "Gujarati runtime has not been started yet.";

struct AppState {
    AppState(Settings settings, AuthState auth, std::vector<DictionaryEntry> dictionary,
             std::vector<SnippetEntry> snippets, std::vector<TranscriptionEntry> history);

    Settings settings;
    AuthState auth;
    std::vector<DictionaryEntry> dictionary;  // user order
    std::vector<SnippetEntry> snippets;
    History history;  // oldest first
    RecordingState recording_state = RecordingState::Idle;
    std::uint64_t recording_generation = 0;  // only grows
    HotkeyStatus hotkey_status = HotkeyStatus::Idle;
    bool mic_test = false;  // a microphone test uses the capture and buffer that a dictation uses
    // Reserved, in this order, for the handles later subsystems add here:
    std::shared_ptr<account::auth::PendingBrowserAuth> pending_browser_auth;  // a started browser sign-in
    std::shared_ptr<dictation::transcribe::SherpaRecognizer> recognizer;      // shared speech recognizer
    std::unique_ptr<process::Child> llm_process;    // the language-model server; set with llm_port
    std::optional<std::uint16_t> llm_port;          // present while the language-model server runs
    unsigned llm_starts = 0;                        // language-model server starts under way
    std::optional<std::string> llm_start_error;     // why a start failed or the server ended; until a start or a stop
    std::unique_ptr<process::Child> indic_process;  // the Gujarati speech server; set with indic_port
    std::optional<std::uint16_t> indic_port;
    bool indic_starting = false;
    std::string indic_message{initial_indic_message};
    std::optional<std::string> indic_error;
};

class Lock;

// The one holder of AppState: every read and write holds its lock, through a Lock for a scope or
// with() for one step. Not re-entrant; hold it only for copy-in, compare-and-set and copy-out
// steps: no file is written under it.
class SharedState {
public:
    explicit SharedState(AppState state) : state_(std::move(state)) {}

    // Runs `f` on the state under the lock and gives its result, which points nowhere into the state.
    template <RunsUnderLock<AppState> F>
    auto with(F&& f) EXCLUDES(mutex);
    // Like with() when the lock is free now, never waiting for it; false when it was not.
    template <RunsUnderLock<AppState> F>
    bool try_with(F&& f) EXCLUDES(mutex) {
        if (!mutex.try_lock()) return false;
        const MutexLock lock(mutex, std::adopt_lock);
        std::forward<F>(f)(state_);
        return true;
    }

    // Public so that the locks around it name it in their order (ACQUIRED_BEFORE/AFTER); holding
    // it gives no way to the state, which only Lock and with() reach.
    Mutex mutex;

private:
    friend class Lock;

    AppState state_ GUARDED_BY(mutex);
};

// Holds the state's lock for its scope and is the way to the state meanwhile:
//     store::state::Lock s(*ctx.state);
//     s->recording_state = store::state::RecordingState::Idle;
// The analysis sees the lock taken and let go, so what must not run under it (EXCLUDES) and the
// order of the locks are checked against it. Only a named Lock hands out the state: a temporary's
// pointer would outlive its lock, so `&*store::state::Lock(shared)` does not compile (with() is
// the one step). A pointer copied out of a named Lock is beyond the analysis: keep none past its
// scope.
class SCOPED_CAPABILITY Lock {
public:
    explicit Lock(SharedState& shared) ACQUIRE(shared.mutex) : mutex_(shared.mutex), state_(shared.state_) {
        mutex_.lock();
    }
    ~Lock() RELEASE() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    AppState* operator->() const& { return &state_; }
    AppState& operator*() const& { return state_; }
    AppState* operator->() const&& = delete;
    AppState& operator*() const&& = delete;

private:
    Mutex& mutex_;
    AppState& state_;
};

template <RunsUnderLock<AppState> F>
auto SharedState::with(F&& f) {
    const Lock held(*this);
    return std::forward<F>(f)(*held);
}

// How commands and tasks hold the state: one shared, reference-counted holder.
using StateHandle = std::shared_ptr<SharedState>;

}  // namespace app_lib::store::state

namespace app_lib::json {

template <>
struct Encoder<store::state::HotkeyStatus> {
    static Json encode(store::state::HotkeyStatus status) { return Json(store::state::to_string(status)); }
};
template <>
struct TypeName<store::state::HotkeyStatus> {
    static std::string text() { return "HotkeyStatus"; }
};

}  // namespace app_lib::json
