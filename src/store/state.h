// The application state shared by every command and task, behind one mutex.
//
// Lock order: a lock further down this list may be taken while one above it is held, never the
// other way round.
//   1. hotkey::Service's lock (its taps start and stop under it; their threads take the state lock,
//      so no caller holds the state lock while calling the service)
//   2. hotkey::Service::Capture's lock
//   3. commands::SessionRefresh's lock (not held across a refresh; held while its retry timer is
//      set or cancelled, so before the timers' lock)
//   4. a store's change lock (state::Stores, store/saves.h; the settings' before the history's),
//      held while the store's file is written, the AppState lock released meanwhile; so is the
//      language-model server's pid file lock (commands/llm.cpp)
//   5. the AppState lock (SharedState::lock)
//   6. taken under the AppState lock, none under another of them: commands::ModelLoad's lock, the
//      recording objects' locks (capture, start time), history::Writer's lock
//   7. the runtime's timers, then its task runner; the events emitter
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

namespace app_lib::state {

enum class RecordingState : std::uint8_t { Idle, Recording, Processing };

enum class HotkeyStatus : std::uint8_t { Idle, Retrying, Active, Failed, AccessibilityRequired };

// "idle", "retrying", "active", "failed", "accessibility_required".
std::string_view to_string(HotkeyStatus status);

inline constexpr std::string_view initial_indic_message = "Gujarati runtime has not been started yet.";

struct AppState {
    AppState(Settings settings, AuthState auth, std::vector<DictionaryEntry> dictionary,
             std::vector<SnippetEntry> snippets, std::vector<TranscriptionEntry> history);

    Settings settings;
    AuthState auth;
    std::vector<DictionaryEntry> dictionary;  // user order
    std::vector<SnippetEntry> snippets;
    std::vector<TranscriptionEntry> history;  // oldest first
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

// The one holder of AppState: every read and write goes through lock(). Not re-entrant; hold it
// only for copy-in, compare-and-set and copy-out steps: no file is written under it.
class SharedState {
public:
    explicit SharedState(AppState state) : state_(std::move(state)) {}

    // Holds the lock for its lifetime: the only way to the state.
    class Guard {
    public:
        AppState* operator->() const { return state_; }
        AppState& operator*() const { return *state_; }

    private:
        friend class SharedState;
        Guard(std::unique_lock<Mutex> lock, AppState& state) : lock_(std::move(lock)), state_(&state) {}
        std::unique_lock<Mutex> lock_;
        AppState* state_;
    };

    // The analysis follows no lock that leaves the function in a Guard; Guard is what keeps it.
    [[nodiscard]] Guard lock() EXCLUDES(mutex_) NO_THREAD_SAFETY_ANALYSIS {
        return Guard(std::unique_lock(mutex_), state_);
    }
    // Empty while another thread holds the lock; for checks that must not wait.
    [[nodiscard]] std::optional<Guard> try_lock() EXCLUDES(mutex_) NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock held(mutex_, std::try_to_lock);
        if (!held) return std::nullopt;
        return Guard(std::move(held), state_);
    }

private:
    Mutex mutex_;
    AppState state_ GUARDED_BY(mutex_);
};

// How commands and tasks hold the state: one shared, reference-counted holder.
using StateHandle = std::shared_ptr<SharedState>;

}  // namespace app_lib::state
