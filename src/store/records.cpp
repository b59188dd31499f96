#include "store/records.h"

#include <array>

namespace app_lib::state {

namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

constexpr std::array<std::string_view, 3> auth_status_names{"locked", "authenticating", "authenticated"};

}  // namespace

std::string default_language() { return "english"; }
std::string default_overlay_position() { return "bottom"; }
std::string default_tone_mode() { return "message"; }
bool default_true() { return true; }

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
    s.history_retention_days = 0;
    s.help_improve = false;
    s.beam_search = false;
    return s;
}

AuthState AuthState::locked(std::string device_id) {
    AuthState s;
    s.status = AuthStatus::Locked;
    s.device_id = std::move(device_id);
    s.entitlement_status = "inactive";
    return s;
}

std::string_view to_string(AuthStatus status) { return auth_status_names[static_cast<std::size_t>(status)]; }

Json to_json(const Settings& v) {
    Json j = Json::object();
    j["hotkey"] = v.hotkey;
    j["launchAtLogin"] = v.launch_at_login;
    j["playSoundOnComplete"] = v.play_sound_on_complete;
    j["autoDismissOverlay"] = v.auto_dismiss_overlay;
    j["smartFormatting"] = v.smart_formatting;
    j["inputDevice"] = v.input_device;
    j["model"] = v.model;
    j["language"] = v.language;
    j["onboardingComplete"] = v.onboarding_complete;
    j["aiCleanup"] = v.ai_cleanup;
    j["overlayPosition"] = v.overlay_position;
    j["showPassiveOverlay"] = v.show_passive_overlay;
    j["toneMode"] = v.tone_mode;
    j["historyRetentionDays"] = v.history_retention_days;
    j["helpImprove"] = v.help_improve;
    j["beamSearch"] = v.beam_search;
    return j;
}

Json to_json(const AuthState& v) {
    Json j = Json::object();
    j["status"] = to_string(v.status);
    j["userId"] = optional_text(v.user_id);
    j["email"] = optional_text(v.email);
    j["deviceId"] = v.device_id;
    j["sessionId"] = optional_text(v.session_id);
    j["entitlementStatus"] = v.entitlement_status;
    j["expiresAt"] = optional_text(v.expires_at);
    return j;
}

Json to_json(const TranscriptionEntry& v) {
    Json j = Json::object();
    j["text"] = v.text;
    j["timestamp"] = v.timestamp;
    j["wordCount"] = v.word_count;
    j["durationMs"] = v.duration_ms;
    j["speechDurationMs"] = v.speech_duration_ms;
    j["wasCleanedUp"] = v.was_cleaned_up;
    return j;
}

Json to_json(const TranscriptionResult& v) {
    Json j = Json::object();
    j["text"] = v.text;
    j["wordCount"] = v.word_count;
    j["durationMs"] = v.duration_ms;
    j["wasCleanedUp"] = v.was_cleaned_up;
    return j;
}

Json to_json(const SnippetEntry& v) {
    Json j = Json::object();
    j["trigger"] = v.trigger;
    j["expansion"] = v.expansion;
    return j;
}

Json to_json(const DictionaryEntry& v) {
    Json j = Json::object();
    j["from"] = v.from;
    j["to"] = v.to;
    return j;
}

Json to_json(const AudioDevice& v) {
    Json j = Json::object();
    j["name"] = v.name;
    j["id"] = v.id;
    return j;
}

Json to_json(const ModelStatus& v) {
    Json j = Json::object();
    j["model"] = v.model;
    j["downloaded"] = v.downloaded;
    j["sizeBytes"] = v.size_bytes;
    return j;
}

Json to_json(const AmplitudeData& v) {
    Json bars = Json::array();
    for (float bar : v.bars) bars.push_back(json::number(bar));
    Json j = Json::object();
    j["bars"] = std::move(bars);
    return j;
}

Json to_json(const IndicEngineState& v) {
    Json j = Json::object();
    j["status"] = v.status;
    j["message"] = v.message;
    return j;
}

}  // namespace app_lib::state

namespace app_lib::json {

using namespace state;

Decoded<void> Decoder<Settings>::decode(Source& source, Settings& out) {
    static const Record<Settings> record{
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
        }};
    return record.decode(source, out);
}

Decoded<void> Decoder<AuthStatus>::decode(Source& source, AuthStatus& out) {
    auto index = source.variant(auth_status_names);
    if (!index) return tl::unexpected(std::move(index.error()));
    out = static_cast<AuthStatus>(*index);
    return {};
}

Decoded<void> Decoder<AuthState>::decode(Source& source, AuthState& out) {
    static const Record<AuthState> record{"AuthState",
                                          {
                                              required("status", &AuthState::status),
                                              optional("userId", &AuthState::user_id),
                                              optional("email", &AuthState::email),
                                              required("deviceId", &AuthState::device_id),
                                              optional("sessionId", &AuthState::session_id),
                                              required("entitlementStatus", &AuthState::entitlement_status),
                                              optional("expiresAt", &AuthState::expires_at),
                                          }};
    return record.decode(source, out);
}

Decoded<void> Decoder<TranscriptionEntry>::decode(Source& source, TranscriptionEntry& out) {
    static const Record<TranscriptionEntry> record{
        "TranscriptionEntry",
        {
            required("text", &TranscriptionEntry::text),
            required("timestamp", &TranscriptionEntry::timestamp),
            required("wordCount", &TranscriptionEntry::word_count),
            required("durationMs", &TranscriptionEntry::duration_ms),
            with_fallback("speechDurationMs", &TranscriptionEntry::speech_duration_ms, 0),
            with_fallback("wasCleanedUp", &TranscriptionEntry::was_cleaned_up, false),
        }};
    return record.decode(source, out);
}

Decoded<void> Decoder<SnippetEntry>::decode(Source& source, SnippetEntry& out) {
    static const Record<SnippetEntry> record{
        "SnippetEntry", {required("trigger", &SnippetEntry::trigger), required("expansion", &SnippetEntry::expansion)}};
    return record.decode(source, out);
}

Decoded<void> Decoder<DictionaryEntry>::decode(Source& source, DictionaryEntry& out) {
    static const Record<DictionaryEntry> record{
        "DictionaryEntry", {required("from", &DictionaryEntry::from), required("to", &DictionaryEntry::to)}};
    return record.decode(source, out);
}

}  // namespace app_lib::json
