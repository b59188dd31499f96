// Events pushed from the native side to every window of the front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace app_lib::events {

// Every event the program sends to the page (the page's contract lists the same names, with the
// same payloads: tests/commands/page_contract_test.cpp holds the two together).
enum class Event : std::uint8_t {
    AmplitudeData,
    AuthStateChanged,
    CheckForUpdates,
    HistoryChanged,
    HistoryUpdated,
    HotkeyPressed,
    HotkeyReleased,
    HotkeyStatus,
    IndicDevEngineState,
    IndicDevPrepareProgress,
    IndicDevPrepareStatus,
    LlmDownloadProgress,
    LlmStatus,
    ModelDownloadProgress,
    RecordingState,
    SettingsChanged,
    ToggleRecording,
};

// An event's name and the contract's name of its payload's type ("null" for none).
struct Described {
    Event event;
    std::string_view name;
    std::string_view payload;
};

inline constexpr std::array<Described, 17> all_events{{
    {Event::AmplitudeData, "amplitude-data", "AmplitudeData"},
    {Event::AuthStateChanged, "auth-state-changed", "AuthState"},
    {Event::CheckForUpdates, "check-for-updates", "null"},
    {Event::HistoryChanged, "history-changed", "null"},
    {Event::HistoryUpdated, "history-updated", "TranscriptionEntry"},
    {Event::HotkeyPressed, "hotkey-pressed", "null"},
    {Event::HotkeyReleased, "hotkey-released", "null"},
    {Event::HotkeyStatus, "hotkey-status", "HotkeyStatus"},
    {Event::IndicDevEngineState, "indic-dev-engine-state", "IndicEngineState"},
    {Event::IndicDevPrepareProgress, "indic-dev-prepare-progress", "unsigned"},
    {Event::IndicDevPrepareStatus, "indic-dev-prepare-status", "string"},
    {Event::LlmDownloadProgress, "llm-download-progress", "unsigned"},
    {Event::LlmStatus, "llm-status", "LlmStatus"},
    {Event::ModelDownloadProgress, "model-download-progress", "unsigned"},
    {Event::RecordingState, "recording-state", "string"},
    {Event::SettingsChanged, "settings-changed", "Partial<Settings>"},
    {Event::ToggleRecording, "toggle-recording", "null"},
}};

// Each entry sits at its event's place, so name() can index the list.
static_assert([] {
    for (std::size_t i = 0; i < all_events.size(); ++i) {
        if (static_cast<std::size_t>(all_events[i].event) != i) return false;
    }
    return static_cast<std::size_t>(Event::ToggleRecording) + 1 == all_events.size();
}());

constexpr std::string_view name(Event event) { return all_events[static_cast<std::size_t>(event)].name; }

class Emitter {
public:
    virtual ~Emitter() = default;
    // `payload` is null for events without one. Safe to call from any thread.
    void emit(Event event, const json::Json& payload) { send(name(event), payload); }

private:
    virtual void send(std::string_view event, const json::Json& payload) = 0;
};

}  // namespace app_lib::events
