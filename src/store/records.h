// Records shared by the subsystems, with their JSON forms.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace app_lib::store::state {

using json::Json;

struct Settings {
    std::string hotkey;
    bool launch_at_login = false;
    bool play_sound_on_complete = false;
    bool auto_dismiss_overlay = false;
    bool smart_formatting = false;
    std::string input_device;
    std::string model;
    std::string language;
    bool onboarding_complete = false;
    bool ai_cleanup = false;
    std::string overlay_position;
    bool show_passive_overlay = false;
    std::string tone_mode;
    std::int64_t history_retention_days = 0;
    bool help_improve = false;
    bool beam_search = false;
    // Where the program cannot name the focused window, the paste is Control+Shift+V (terminals')
    // instead of Control+V.
    bool paste_with_ctrl_shift_v = false;

    // The fresh configuration.
    static Settings defaults();
    bool operator==(const Settings&) const = default;
};

enum class AuthStatus { Locked, Authenticating, Authenticated };

struct AuthState {
    AuthStatus status = AuthStatus::Locked;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
    std::string device_id;
    std::optional<std::string> session_id;
    std::string entitlement_status;
    std::optional<std::string> expires_at;

    // The signed-out summary for this installation.
    static AuthState locked(std::string device_id);
    bool operator==(const AuthState&) const = default;
};

struct TranscriptionEntry {
    std::string text;
    std::string timestamp;
    std::uint64_t word_count = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t speech_duration_ms = 0;
    bool was_cleaned_up = false;
    bool operator==(const TranscriptionEntry&) const = default;
};

// The history as the state holds it: each entry shared and never changed once made, so that a copy
// of the list (the history writer's, a reader's) copies handles, not texts.
using SharedEntry = std::shared_ptr<const TranscriptionEntry>;
using History = std::vector<SharedEntry>;

History share(std::vector<TranscriptionEntry> entries);
std::vector<TranscriptionEntry> values(const History& history);

struct TranscriptionResult {
    std::string text;
    std::uint64_t word_count = 0;
    std::uint64_t duration_ms = 0;
    bool was_cleaned_up = false;
};

struct SnippetEntry {
    std::string trigger;
    std::string expansion;
    bool operator==(const SnippetEntry&) const = default;
};

struct DictionaryEntry {
    std::string from;
    std::string to;
    bool operator==(const DictionaryEntry&) const = default;
};

struct AudioDevice {
    std::string name;
    std::string id;
};

struct ModelStatus {
    std::string model;
    bool downloaded = false;
    std::uint64_t size_bytes = 0;
};

struct AmplitudeData {
    std::vector<float> bars;
};

struct IndicEngineState {
    std::string status;
    std::string message;
};

// How the hotkey reaches the program, for the hotkey screens: `route` is "keys" (the program reads
// the keyboard), "desktopShortcut" (the desktop binds it; `trigger` is the desktop's own text, empty
// while unbound), "compositorBindings" (the compositor's configuration runs the program's actions:
// `bindings` are its lines for the hotkey, or `bindingsError` says why there are none) or
// "customShortcut" (a shortcut of the desktop's settings, which the program adds on request, runs
// `command`, the toggle). `desktop` names the desktop whose services the program uses ("GNOME",
// "KDE", else empty); `namesFocusedWindow` is false where nothing names the window the paste
// reaches, so that the paste keys are the user's choice.
struct HotkeyRoute {
    std::string route;
    std::string trigger;
    std::vector<std::string> bindings;
    std::string bindings_error;
    std::string command;
    std::string desktop;
    bool names_focused_window = true;
};

// Query values of the loopback sign-in callback.
struct BrowserAuthCallback {
    std::string code;
    std::string state;
};

std::string_view to_string(AuthStatus status);
// The texts of AuthStatus, in the enum's order.
std::span<const std::string_view> auth_status_names();

// The key table of a record, which both reads and writes it: one for each record below with a JSON
// form (records.cpp).
template <class R>
const json::Record<R>& record_table();
template <>
const json::Record<Settings>& record_table<Settings>();
template <>
const json::Record<AuthState>& record_table<AuthState>();
template <>
const json::Record<TranscriptionEntry>& record_table<TranscriptionEntry>();
template <>
const json::Record<TranscriptionResult>& record_table<TranscriptionResult>();
template <>
const json::Record<SnippetEntry>& record_table<SnippetEntry>();
template <>
const json::Record<DictionaryEntry>& record_table<DictionaryEntry>();
template <>
const json::Record<AudioDevice>& record_table<AudioDevice>();
template <>
const json::Record<ModelStatus>& record_table<ModelStatus>();
template <>
const json::Record<AmplitudeData>& record_table<AmplitudeData>();
template <>
const json::Record<IndicEngineState>& record_table<IndicEngineState>();
template <>
const json::Record<HotkeyRoute>& record_table<HotkeyRoute>();

// The records above with a key table.
template <class R>
concept StoreRecord = std::same_as<R, Settings> || std::same_as<R, AuthState> || std::same_as<R, TranscriptionEntry> ||
    std::same_as<R, TranscriptionResult> || std::same_as<R, SnippetEntry> || std::same_as<R, DictionaryEntry> ||
    std::same_as<R, AudioDevice> || std::same_as<R, ModelStatus> || std::same_as<R, AmplitudeData> ||
    std::same_as<R, IndicEngineState> || std::same_as<R, HotkeyRoute>;

// The name of every record table with its keys and their types, in table order.
struct RecordKeys {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> keys;
};
std::vector<RecordKeys> record_keys();

// Writing: every key in table order, absent optionals as null.
Json to_json(const Settings& v);
Json to_json(const AuthState& v);
Json to_json(const TranscriptionEntry& v);
Json to_json(const TranscriptionResult& v);
Json to_json(const SnippetEntry& v);
Json to_json(const DictionaryEntry& v);
Json to_json(const AudioDevice& v);
Json to_json(const ModelStatus& v);
Json to_json(const AmplitudeData& v);
Json to_json(const IndicEngineState& v);
Json to_json(const HotkeyRoute& v);

template <class T>
Json to_json(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(to_json(item));
    return out;
}

// Missing-key values of `Settings`.
std::string default_language();
std::string default_overlay_position();
std::string default_tone_mode();
bool default_true();

// Strict reading. T is Settings, AuthState, TranscriptionEntry, SnippetEntry, DictionaryEntry,
// a std::vector of the last three, or any other type with a json::Decoder (std::string, bool,
// std::int64_t, std::uint64_t, std::optional and std::vector of these).
// From text, errors carry " at line L column C"; from a value, the same texts without it.
template <class T>
Result<T> from_json_text(std::string_view text) {
    return json::read_text<T>(text);
}
template <class T>
Result<T> from_json_value(const Json& value) {
    return json::read_value<T>(value);
}

}  // namespace app_lib::store::state

namespace app_lib::json {

template <store::state::StoreRecord R>
struct RecordOf<R> {
    static const Record<R>& table() { return store::state::record_table<R>(); }
};

template <>
struct Decoder<store::state::AuthStatus> {
    static Decoded<void> decode(Source& source, store::state::AuthStatus& out);
};
template <>
struct Encoder<store::state::AuthStatus> {
    static Json encode(store::state::AuthStatus status) { return Json(store::state::to_string(status)); }
};
template <>
struct TypeName<store::state::AuthStatus> {
    static std::string text() { return "AuthStatus"; }
};

template <>
struct Decoder<store::state::Settings> : TableDecoder<store::state::Settings> {};
template <>
struct Decoder<store::state::AuthState> : TableDecoder<store::state::AuthState> {};
template <>
struct Decoder<store::state::TranscriptionEntry> : TableDecoder<store::state::TranscriptionEntry> {};
template <>
struct Decoder<store::state::SnippetEntry> : TableDecoder<store::state::SnippetEntry> {};
template <>
struct Decoder<store::state::DictionaryEntry> : TableDecoder<store::state::DictionaryEntry> {};

}  // namespace app_lib::json
