/*
 * Describes the state's records for JSON and gives the settings and the account state their
 * starting values. A record type has one table, a record_table specialization that pairs JSON keys
 * with members; to_json encodes through it and record_keys reports its keys and types, so a change
 * to a table reaches both. AuthStatus travels as text, through one array that serves both
 * directions. share() and values() convert between a plain list of entries and the list of shared
 * ones that the history code works on.
 */
#include "store/records.h"

#include <array>
#include <memory>
#include <utility>

namespace app_lib::store::state {

namespace {

// The order is the contract: to_string indexes this by the enumerator's value and the decoder
// casts a position back to the enum. A new status needs its text at the matching position, or both
// directions give the wrong one.
constexpr std::array<std::string_view, 3> auth_status_texts{"locked", "authenticating", "authenticated"};

}  // namespace

// These functions feed both Settings::defaults() and the fallbacks in the Settings table, so a
// change here alters new settings and the reading of stored ones that lack the key.
std::string default_language() { return "english"; }
std::string default_overlay_position() { return "bottom"; }
std::string default_tone_mode() { return "message"; }
bool default_true() { return true; }

// Sets every field that the Settings table lists; a field added there needs its starting value
// here too.
Settings Settings::defaults() {
    Settings s;
    s.hotkey = "MetaLeft+ShiftLeft+Space";
    s.launch_at_login = true;
    s.play_sound_on_complete = false;
    s.auto_dismiss_overlay = true;
    s.smart_formatting = true;
    s.input_device = "default";
    s.model = "parakeet-tdt-0.6b";
    s.language = default_language();
    s.onboarding_complete = false;
    s.ai_cleanup = true;
    s.overlay_position = default_overlay_position();
    s.show_passive_overlay = default_true();
    s.tone_mode = default_tone_mode();
    // 0 keeps entries for good: prune_history returns at once for a retention of 0 or less.
    s.history_retention_days = 0;
    s.help_improve = false;
    s.beam_search = false;
    s.paste_with_ctrl_shift_v = false;
    return s;
}

// Sets just the three fields the AuthState table requires. The expiry stays unset, and
// gate_refusal answers SignedOut for this state because of its status.
AuthState AuthState::locked(std::string device_id) {
    AuthState s;
    s.status = AuthStatus::Locked;
    s.device_id = std::move(device_id);
    s.entitlement_status = "inactive";
    return s;
}

// The index is not range-checked, so `status` must be a real enumerator. The view points at static
// text and stays valid for the whole run.
std::string_view to_string(AuthStatus status) { return auth_status_texts[static_cast<std::size_t>(status)]; }

std::span<const std::string_view> auth_status_names() { return auth_status_texts; }

// Takes the list by value and moves each entry into an allocation of its own, keeping the order. A
// caller that moves its list in copies no entry text.
History share(std::vector<TranscriptionEntry> entries) {
    History shared;
    shared.reserve(entries.size());
    for (TranscriptionEntry& entry : entries)
        shared.push_back(std::make_shared<const TranscriptionEntry>(std::move(entry)));
    return shared;
}

// Copies each entry, because the shared ones are const and other lists may hold them too. No
// pointer in the list may be null.
std::vector<TranscriptionEntry> values(const History& history) {
    std::vector<TranscriptionEntry> out;
    out.reserve(history.size());
    for (const SharedEntry& entry : history) out.push_back(*entry);
    return out;
}

using json::optional;
using json::required;
using json::with_alias;
using json::with_fallback;
using json::written;

// The fallback need not equal the starting value: aiCleanup falls back to false here, while
// Settings::defaults() sets it to true. The language, overlay position, passive overlay and tone
// mode use the same functions in both places. The model also goes by a second key, whisperModel.
template <>
const json::Record<Settings>& record_table<Settings>() {
    // Built at the first call, which the language makes safe to race on, and kept until the
    // program ends, so callers may hold the reference. The tables below work the same way.
    static const json::Record<Settings> record{
        "Settings",
        {
            required("hotkey", &Settings::hotkey),
            required("launchAtLogin", &Settings::launch_at_login),
            required("playSoundOnComplete", &Settings::play_sound_on_complete),
            required("autoDismissOverlay", &Settings::auto_dismiss_overlay),
            required("smartFormatting", &Settings::smart_formatting),
            required("inputDevice", &Settings::input_device),
            with_alias(required("model", &Settings::model), "whisperModel"),
            with_fallback("language", &Settings::language, default_language()),
            required("onboardingComplete", &Settings::onboarding_complete),
            with_fallback("aiCleanup", &Settings::ai_cleanup, false),
            with_fallback("overlayPosition", &Settings::overlay_position, default_overlay_position()),
            with_fallback("showPassiveOverlay", &Settings::show_passive_overlay, default_true()),
            with_fallback("toneMode", &Settings::tone_mode, default_tone_mode()),
            with_fallback("historyRetentionDays", &Settings::history_retention_days, 0),
            with_fallback("helpImprove", &Settings::help_improve, false),
            with_fallback("beamSearch", &Settings::beam_search, false),
            with_fallback("pasteWithCtrlShiftV", &Settings::paste_with_ctrl_shift_v, false),
        }};
    return record;
}

// The optional keys are those a signed-out state has no value for. The expiry is held as text and
// parsed only when auth_state_is_expired looks at it, so a malformed date is no concern of this
// table.
template <>
const json::Record<AuthState>& record_table<AuthState>() {
    static const json::Record<AuthState> record{"AuthState",
                                                {
                                                    required("status", &AuthState::status),
                                                    optional("userId", &AuthState::user_id),
                                                    optional("email", &AuthState::email),
                                                    required("deviceId", &AuthState::device_id),
                                                    optional("sessionId", &AuthState::session_id),
                                                    required("entitlementStatus", &AuthState::entitlement_status),
                                                    optional("expiresAt", &AuthState::expires_at),
                                                }};
    return record;
}

// The shape of one entry in history.json. The last two keys have fallbacks, so an entry without
// them still loads, with 0 and false. The timestamp is plain text that pruning and removal compare
// as it stands, so its form matters to them.
template <>
const json::Record<TranscriptionEntry>& record_table<TranscriptionEntry>() {
    static const json::Record<TranscriptionEntry> record{
        "TranscriptionEntry",
        {
            required("text", &TranscriptionEntry::text),
            required("timestamp", &TranscriptionEntry::timestamp),
            required("wordCount", &TranscriptionEntry::word_count),
            required("durationMs", &TranscriptionEntry::duration_ms),
            with_fallback("speechDurationMs", &TranscriptionEntry::speech_duration_ms, 0),
            with_fallback("wasCleanedUp", &TranscriptionEntry::was_cleaned_up, false),
        }};
    return record;
}

// Unlike in TranscriptionEntry, wasCleanedUp has no fallback here.
template <>
const json::Record<TranscriptionResult>& record_table<TranscriptionResult>() {
    static const json::Record<TranscriptionResult> record{
        "TranscriptionResult",
        {
            required("text", &TranscriptionResult::text),
            required("wordCount", &TranscriptionResult::word_count),
            required("durationMs", &TranscriptionResult::duration_ms),
            required("wasCleanedUp", &TranscriptionResult::was_cleaned_up),
        }};
    return record;
}

template <>
const json::Record<SnippetEntry>& record_table<SnippetEntry>() {
    static const json::Record<SnippetEntry> record{
        "SnippetEntry", {required("trigger", &SnippetEntry::trigger), required("expansion", &SnippetEntry::expansion)}};
    return record;
}

template <>
const json::Record<DictionaryEntry>& record_table<DictionaryEntry>() {
    static const json::Record<DictionaryEntry> record{
        "DictionaryEntry", {required("from", &DictionaryEntry::from), required("to", &DictionaryEntry::to)}};
    return record;
}

template <>
const json::Record<AudioDevice>& record_table<AudioDevice>() {
    static const json::Record<AudioDevice> record{
        "AudioDevice", {required("name", &AudioDevice::name), required("id", &AudioDevice::id)}};
    return record;
}

template <>
const json::Record<ModelStatus>& record_table<ModelStatus>() {
    static const json::Record<ModelStatus> record{"ModelStatus",
                                                  {
                                                      required("model", &ModelStatus::model),
                                                      required("downloaded", &ModelStatus::downloaded),
                                                      required("sizeBytes", &ModelStatus::size_bytes),
                                                  }};
    return record;
}

template <>
const json::Record<AmplitudeData>& record_table<AmplitudeData>() {
    static const json::Record<AmplitudeData> record{"AmplitudeData", {written("bars", &AmplitudeData::bars)}};
    return record;
}

template <>
const json::Record<IndicEngineState>& record_table<IndicEngineState>() {
    static const json::Record<IndicEngineState> record{
        "IndicEngineState",
        {required("status", &IndicEngineState::status), required("message", &IndicEngineState::message)}};
    return record;
}

// Every key is listed with written(), as in AmplitudeData, and none is marked required or given a
// fallback.
template <>
const json::Record<HotkeyRoute>& record_table<HotkeyRoute>() {
    static const json::Record<HotkeyRoute> record{
        "HotkeyRoute",
        {written("route", &HotkeyRoute::route), written("trigger", &HotkeyRoute::trigger),
         written("bindings", &HotkeyRoute::bindings), written("bindingsError", &HotkeyRoute::bindings_error),
         written("command", &HotkeyRoute::command), written("desktop", &HotkeyRoute::desktop),
         written("namesFocusedWindow", &HotkeyRoute::names_focused_window)}};
    return record;
}

namespace {

// Reads the name and key types from the table that encoding uses, so the reported keys cannot
// drift from it.
template <class R>
RecordKeys keys_of() {
    const auto& table = record_table<R>();
    return {table.name(), table.key_types()};
}

// The one path from a record to JSON; R needs a record_table specialization.
template <class R>
Json write(const R& value) {
    return record_table<R>().encode(value);
}

}  // namespace

// This list is kept by hand: a new record needs a line here besides its table and its to_json
// overload, and nothing in this function notices one left out.
std::vector<RecordKeys> record_keys() {
    return {keys_of<Settings>(),           keys_of<AuthState>(),
            keys_of<TranscriptionEntry>(), keys_of<TranscriptionResult>(),
            keys_of<SnippetEntry>(),       keys_of<DictionaryEntry>(),
            keys_of<AudioDevice>(),        keys_of<ModelStatus>(),
            keys_of<AmplitudeData>(),      keys_of<IndicEngineState>(),
            keys_of<HotkeyRoute>()};
}

// One overload per record lets callers write to_json(value) and have the type pick the table;
// save_history does so for each entry it keeps.
Json to_json(const Settings& v) { return write(v); }
Json to_json(const AuthState& v) { return write(v); }
Json to_json(const TranscriptionEntry& v) { return write(v); }
Json to_json(const TranscriptionResult& v) { return write(v); }
Json to_json(const SnippetEntry& v) { return write(v); }
Json to_json(const DictionaryEntry& v) { return write(v); }
Json to_json(const AudioDevice& v) { return write(v); }
Json to_json(const ModelStatus& v) { return write(v); }
Json to_json(const AmplitudeData& v) { return write(v); }
Json to_json(const IndicEngineState& v) { return write(v); }
Json to_json(const HotkeyRoute& v) { return write(v); }

}  // namespace app_lib::store::state

namespace app_lib::json {

// Matches the source's text against the status names and turns the position found into the
// enumerator. On a failed match the error is passed on and `out` keeps its earlier value.
Decoded<void> Decoder<store::state::AuthStatus>::decode(Source& source, store::state::AuthStatus& out) {
    auto index = source.variant(store::state::auth_status_names());
    if (!index) return tl::unexpected(std::move(index.error()));
    // "authenticated" stands at position 2, so it becomes the enumerator with value 2, which
    // to_string turns back into the same text.
    out = static_cast<store::state::AuthStatus>(*index);
    return {};
}

}  // namespace app_lib::json
